// The kit's only door to the JMS client library.
//
// The library is never linked: it is opened at run time, by its bare file name
// ("libkovdlx64.so" on x86-64, "libkovdlx.so" elsewhere) so that the loader's search path
// decides which copy is used, at the first call of any wrapper, and it is never closed.
// An adapter that never uses JMS therefore never needs the library.
//
// Each wrapper forwards its arguments and the result unchanged. It raises only when the
// library cannot be opened ("YXSDKC-0156") or its function cannot be found in it
// ("YXSDKC-0151"); statuses the library returns are the caller's to interpret. Neither
// failure is remembered: the next call tries again. A function is looked up by name at
// its wrapper's first successful call and kept for good.
//
// Threads: any thread may call any wrapper. g_MJms_LibMgr_Mutex (recursive whatever the
// locking strategy) guards the opening and nothing else; binding takes no lock.
#ifndef JMS_MJMS_LIBMGR_H
#define JMS_MJMS_LIBMGR_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MMutex.h"
#include "kovdlx.h"

// Raises "YXSDKC-0151" naming `symbol`, with the loader's text, when `address` is null.
void MJms_CheckFunction(void* address, const MBasicString& symbol);

// Guards the opening of the client library; built with the explicit recursive value so
// that the version query, which runs while the opening holds it, can re-enter.
extern MMutex g_MJms_LibMgr_Mutex;

class MJms_LibMgr {
 public:
  // Handle of the opened library; null until the first successful opening.
  static void* s_hJmsLib;
  // The library's version text, written once, by the first successful opening.
  static MBasicString s_Version;

  // Opens the library unless it is open; raises "YXSDKC-0156" when it cannot be opened.
  static void s_OpenSharedLib();
  // The version text; empty before the library is open and when it reports none. Never
  // opens the library, but waits for an opening under way on another thread.
  static const MBasicString& getVersion();

  // One wrapper per library function, named "s_" + the function's name. Two rows look up
  // another name: s_kovdlxMsg_SetJMSEncoding binds "kovdlxMsg_SetEncoding" and
  // s_kovdlxMsg_GetJMSEncoding binds "kovdlxMsg_GetEncoding".

  // ---- Connection factories and connections ----
  static __kovdlxConnectionFactory* s_kovdlxConnectionFactory_Create();
  static kovdlx_status s_kovdlxConnectionFactory_SetServerURL(__kovdlxConnectionFactory*,
                                                              char const*);
  static kovdlx_status s_kovdlxConnectionFactory_SetType(__kovdlxConnectionFactory*,
                                                         __kovdlxConnectionFactoryType);
  static kovdlx_status s_kovdlxConnectionFactory_SetReconnectAttemptCount(
      __kovdlxConnectionFactory*, int);
  static kovdlx_status s_kovdlxConnectionFactory_SetReconnectAttemptDelay(
      __kovdlxConnectionFactory*, int);
  static kovdlx_status s_kovdlxConnectionFactory_CreateConnection(__kovdlxConnectionFactory*,
                                                                  __kovdlxConnection**, char const*,
                                                                  char const*);
  static kovdlx_status s_kovdlxConnectionFactory_CreateConnectionSSL(__kovdlxConnectionFactory*,
                                                                     __kovdlxConnection**,
                                                                     char const*, char const*,
                                                                     __kovdlxSSLParams*,
                                                                     char const*);
  static kovdlx_status s_kovdlxConnectionFactory_Destroy(__kovdlxConnectionFactory*);
  static kovdlx_status s_kovdlxConnection_Create(__kovdlxConnection**, char const*, char const*,
                                                 char const*, char const*);
  static kovdlx_status s_kovdlxConnection_CreateSSL(__kovdlxConnection**, char const*, char const*,
                                                    char const*, char const*, __kovdlxSSLParams*,
                                                    char const*);
  static kovdlx_status s_kovdlxQueueConnection_Create(__kovdlxConnection**, char const*,
                                                      char const*, char const*, char const*);
  static kovdlx_status s_kovdlxQueueConnection_CreateSSL(__kovdlxConnection**, char const*,
                                                         char const*, char const*, char const*,
                                                         __kovdlxSSLParams*, char const*);
  static kovdlx_status s_kovdlxTopicConnection_Create(__kovdlxConnection**, char const*,
                                                      char const*, char const*, char const*);
  static kovdlx_status s_kovdlxTopicConnection_CreateSSL(__kovdlxConnection**, char const*,
                                                         char const*, char const*, char const*,
                                                         __kovdlxSSLParams*, char const*);
  static kovdlx_status s_kovdlxConnection_Start(__kovdlxConnection*);
  static kovdlx_status s_kovdlxConnection_Close(__kovdlxConnection*);

  // ---- Lookup contexts ----
  static kovdlx_status s_kovdlxLookupContext_Create(__kovdlxLookupContext**, char const*,
                                                    char const*, char const*);
  static kovdlx_status s_kovdlxLookupContext_CreateSSL(__kovdlxLookupContext**, char const*,
                                                       char const*, char const*, __kovdlxSSLParams*,
                                                       char const*);
  static kovdlx_status s_kovdlxLookupContext_Lookup(__kovdlxLookupContext*, char const*, void**);
  static kovdlx_status s_kovdlxLookupContext_LookupDestination(__kovdlxLookupContext*, char const*,
                                                               __kovdlxDestination**);
  static kovdlx_status s_kovdlxLookupContext_LookupConnectionFactory(__kovdlxLookupContext*,
                                                                     char const*,
                                                                     __kovdlxConnectionFactory**);
  static kovdlx_status s_kovdlxLookupContext_Destroy(__kovdlxLookupContext*);

  // ---- Sessions ----
  static kovdlx_status s_kovdlxConnection_CreateSession(__kovdlxConnection*, __kovdlxSession**,
                                                        kovdlx_bool, kovdlxAcknowledgeMode);
  static kovdlx_status s_kovdlxQueueConnection_CreateQueueSession(__kovdlxConnection*,
                                                                  __kovdlxSession**, kovdlx_bool,
                                                                  kovdlxAcknowledgeMode);
  static kovdlx_status s_kovdlxTopicConnection_CreateTopicSession(__kovdlxConnection*,
                                                                  __kovdlxSession**, kovdlx_bool,
                                                                  kovdlxAcknowledgeMode);
  static kovdlx_status s_kovdlxSession_CreateTextMessage(__kovdlxSession*, __kovdlxMsg**);
  static kovdlx_status s_kovdlxSession_Commit(__kovdlxSession*);
  static kovdlx_status s_kovdlxSession_Rollback(__kovdlxSession*);
  static kovdlx_status s_kovdlxSession_Recover(__kovdlxSession*);
  static kovdlx_status s_kovdlxSession_Close(__kovdlxSession*);

  // ---- Destinations, queues, topics and temporary destinations ----
  static kovdlx_status s_kovdlxDestination_Create(__kovdlxDestination**, kovdlxDestinationType,
                                                  char const*);
  static kovdlx_status s_kovdlxDestination_Copy(__kovdlxDestination*, __kovdlxDestination**);
  static kovdlx_status s_kovdlxDestination_GetType(__kovdlxDestination*, kovdlxDestinationType*);
  static kovdlx_status s_kovdlxDestination_GetName(__kovdlxDestination*, char*, int);
  static kovdlx_status s_kovdlxDestination_Destroy(__kovdlxDestination*);
  static kovdlx_status s_kovdlxQueue_Create(__kovdlxDestination**, char const*);
  static kovdlx_status s_kovdlxQueue_GetQueueName(__kovdlxDestination*, char*, int);
  static kovdlx_status s_kovdlxQueue_Destroy(__kovdlxDestination*);
  static kovdlx_status s_kovdlxTopic_Create(__kovdlxDestination**, char const*);
  static kovdlx_status s_kovdlxTopic_GetTopicName(__kovdlxDestination*, char*, int);
  static kovdlx_status s_kovdlxTopic_Destroy(__kovdlxDestination*);
  static kovdlx_status s_kovdlxQueueSession_CreateTemporaryQueue(__kovdlxSession*,
                                                                 __kovdlxDestination**);
  static kovdlx_status s_kovdlxQueueSession_DeleteTemporaryQueue(__kovdlxSession*,
                                                                 __kovdlxDestination*);
  static kovdlx_status s_kovdlxTopicSession_CreateTemporaryTopic(__kovdlxSession*,
                                                                 __kovdlxDestination**);
  static kovdlx_status s_kovdlxTopicSession_DeleteTemporaryTopic(__kovdlxSession*,
                                                                 __kovdlxDestination*);

  // ---- Senders and publishers ----
  static kovdlx_status s_kovdlxQueueSession_CreateSender(__kovdlxSession*, __kovdlxMsgProducer**,
                                                         __kovdlxDestination*);
  static kovdlx_status s_kovdlxTopicSession_CreatePublisher(__kovdlxSession*, __kovdlxMsgProducer**,
                                                            __kovdlxDestination*);
  static kovdlx_status s_kovdlxMsgProducer_SetDisableMessageID(__kovdlxMsgProducer*, kovdlx_bool);
  static kovdlx_status s_kovdlxQueueSender_Send(__kovdlxMsgProducer*, __kovdlxMsg*);
  static kovdlx_status s_kovdlxQueueSender_SendEx(__kovdlxMsgProducer*, __kovdlxMsg*, int, int,
                                                  long long);
  static kovdlx_status s_kovdlxQueueSender_SendToQueueEx(__kovdlxMsgProducer*, __kovdlxDestination*,
                                                         __kovdlxMsg*, int, int, long long);
  static kovdlx_status s_kovdlxTopicPublisher_Publish(__kovdlxMsgProducer*, __kovdlxMsg*);
  static kovdlx_status s_kovdlxTopicPublisher_PublishEx(__kovdlxMsgProducer*, __kovdlxMsg*, int,
                                                        int, long long);
  static kovdlx_status s_kovdlxTopicPublisher_PublishToTopicEx(__kovdlxMsgProducer*,
                                                               __kovdlxDestination*, __kovdlxMsg*,
                                                               int, int, long long);
  static kovdlx_status s_kovdlxMsgProducer_Close(__kovdlxMsgProducer*);

  // ---- Receivers and subscribers ----
  static kovdlx_status s_kovdlxQueueSession_CreateReceiver(__kovdlxSession*, __kovdlxMsgConsumer**,
                                                           __kovdlxDestination*, char const*);
  static kovdlx_status s_kovdlxTopicSession_CreateSubscriber(__kovdlxSession*,
                                                             __kovdlxMsgConsumer**,
                                                             __kovdlxDestination*, char const*,
                                                             kovdlx_bool);
  static kovdlx_status s_kovdlxTopicSession_CreateDurableSubscriber(__kovdlxSession*,
                                                                    __kovdlxMsgConsumer**,
                                                                    __kovdlxDestination*,
                                                                    char const*, char const*,
                                                                    kovdlx_bool);
  static kovdlx_status s_kovdlxTopicSession_Unsubscribe(__kovdlxSession*, char const*);
  static kovdlx_status s_kovdlxMsgConsumer_Receive(__kovdlxMsgConsumer*, __kovdlxMsg**);
  static kovdlx_status s_kovdlxMsgConsumer_ReceiveNoWait(__kovdlxMsgConsumer*, __kovdlxMsg**);
  static kovdlx_status s_kovdlxMsgConsumer_ReceiveTimeout(__kovdlxMsgConsumer*, __kovdlxMsg**,
                                                          long long);
  static kovdlx_status s_kovdlxMsgConsumer_Close(__kovdlxMsgConsumer*);

  // ---- Messages ----
  static kovdlx_status s_kovdlxMsg_Create(__kovdlxMsg**);
  static kovdlx_status s_kovdlxMsg_CreateCopy(__kovdlxMsg*, __kovdlxMsg**);
  static kovdlx_status s_kovdlxMsg_Destroy(__kovdlxMsg*);
  static kovdlx_status s_kovdlxMsg_Acknowledge(__kovdlxMsg*);
  static kovdlx_status s_kovdlxMsg_GetType(__kovdlxMsg*, kovdlxMsgType*);
  static kovdlx_status s_kovdlxMsg_GetByteSize(__kovdlxMsg*, int*);
  static int s_kovdlxMsg_ByteSize(__kovdlxMsg*);
  static kovdlx_status s_kovdlxMsg_Print(__kovdlxMsg*);
  static kovdlx_status s_kovdlxMsg_GetDestination(__kovdlxMsg*, __kovdlxDestination**);
  static kovdlx_status s_kovdlxMsg_SetReplyTo(__kovdlxMsg*, __kovdlxDestination*);
  static kovdlx_status s_kovdlxMsg_GetReplyTo(__kovdlxMsg*, __kovdlxDestination**);
  static kovdlx_status s_kovdlxMsg_SetCorrelationID(__kovdlxMsg*, char const*);
  static kovdlx_status s_kovdlxMsg_GetCorrelationID(__kovdlxMsg*, char const**);
  static kovdlx_status s_kovdlxMsg_SetMessageID(__kovdlxMsg*, char const*);
  static kovdlx_status s_kovdlxMsg_GetMessageID(__kovdlxMsg*, char const**);
  static kovdlx_status s_kovdlxMsg_SetJMSEncoding(__kovdlxMsg*, char const*);
  static kovdlx_status s_kovdlxMsg_GetJMSEncoding(__kovdlxMsg*, char const**);
  static kovdlx_status s_kovdlxMsg_SetPriority(__kovdlxMsg*, int);
  static kovdlx_status s_kovdlxMsg_GetPriority(__kovdlxMsg*, int*);

  // ---- Message properties by type ----
  static kovdlx_status s_kovdlxMsg_SetBooleanProperty(__kovdlxMsg*, char const*, kovdlx_bool);
  static kovdlx_status s_kovdlxMsg_GetBooleanProperty(__kovdlxMsg*, char const*, kovdlx_bool*);
  static kovdlx_status s_kovdlxMsg_SetByteProperty(__kovdlxMsg*, char const*, char);
  static kovdlx_status s_kovdlxMsg_GetByteProperty(__kovdlxMsg*, char const*, char*);
  static kovdlx_status s_kovdlxMsg_SetShortProperty(__kovdlxMsg*, char const*, short);
  static kovdlx_status s_kovdlxMsg_GetShortProperty(__kovdlxMsg*, char const*, short*);
  static kovdlx_status s_kovdlxMsg_SetIntProperty(__kovdlxMsg*, char const*, int);
  static kovdlx_status s_kovdlxMsg_GetIntProperty(__kovdlxMsg*, char const*, int*);
  static kovdlx_status s_kovdlxMsg_SetLongProperty(__kovdlxMsg*, char const*, long long);
  static kovdlx_status s_kovdlxMsg_GetLongProperty(__kovdlxMsg*, char const*, long long*);
  static kovdlx_status s_kovdlxMsg_SetFloatProperty(__kovdlxMsg*, char const*, float);
  static kovdlx_status s_kovdlxMsg_GetFloatProperty(__kovdlxMsg*, char const*, float*);
  static kovdlx_status s_kovdlxMsg_SetDoubleProperty(__kovdlxMsg*, char const*, double);
  static kovdlx_status s_kovdlxMsg_GetDoubleProperty(__kovdlxMsg*, char const*, double*);
  static kovdlx_status s_kovdlxMsg_SetStringProperty(__kovdlxMsg*, char const*, char const*);
  static kovdlx_status s_kovdlxMsg_GetStringProperty(__kovdlxMsg*, char const*, char const**);

  // ---- Property enumerations ----
  static kovdlx_status s_kovdlxMsg_GetPropertyNames(__kovdlxMsg*, __kovdlxMsgEnum**);
  static kovdlx_status s_kovdlxMsgEnum_GetNextName(__kovdlxMsgEnum*, char const**);
  static kovdlx_status s_kovdlxMsgEnum_Destroy(__kovdlxMsgEnum*);

  // ---- Text, map, bytes, object and stream messages ----
  static kovdlx_status s_kovdlxTextMsg_Create(__kovdlxMsg**);
  static kovdlx_status s_kovdlxTextMsg_GetText(__kovdlxMsg*, char const**);
  static kovdlx_status s_kovdlxTextMsg_SetText(__kovdlxMsg*, char const*);
  static kovdlx_status s_kovdlxMapMsg_Create(__kovdlxMsg**);
  static kovdlx_status s_kovdlxMapMsg_GetMapNames(__kovdlxMsg*, __kovdlxMsgEnum**);
  static kovdlx_status s_kovdlxMapMsg_GetBoolean(__kovdlxMsg*, char const*, kovdlx_bool*);
  static kovdlx_status s_kovdlxBytesMsg_Create(__kovdlxMsg**);
  static kovdlx_status s_kovdlxObjectMsg_Create(__kovdlxMsg**);
  static kovdlx_status s_kovdlxStreamMsg_Create(__kovdlxMsg**);

  // ---- SSL parameters and SSL tracing ----
  static __kovdlxSSLParams* s_kovdlxSSLParams_Create();
  static kovdlx_status s_kovdlxSSLParams_SetIdentityFile(__kovdlxSSLParams*, char const*, int);
  static kovdlx_status s_kovdlxSSLParams_SetPrivateKeyFile(__kovdlxSSLParams*, char const*, int);
  static kovdlx_status s_kovdlxSSLParams_AddTrustedCertFile(__kovdlxSSLParams*, char const*, int);
  static kovdlx_status s_kovdlxSSLParams_AddTrustedCert(__kovdlxSSLParams*, void const*, int, int);
  static kovdlx_status s_kovdlxSSLParams_AddIssuerCertFile(__kovdlxSSLParams*, char const*, int);
  static kovdlx_status s_kovdlxSSLParams_SetExpectedHostName(__kovdlxSSLParams*, char const*);
  static kovdlx_status s_kovdlxSSLParams_SetVerifyHost(__kovdlxSSLParams*, kovdlx_bool);
  static kovdlx_status s_kovdlxSSLParams_SetVerifyHostName(__kovdlxSSLParams*, kovdlx_bool);
  static kovdlx_status s_kovdlxSSLParams_SetCiphers(__kovdlxSSLParams*, char const*);
  static kovdlx_status s_kovdlxSSLParams_SetRenegotiateSize(__kovdlxSSLParams*, long long);
  static kovdlx_status s_kovdlxSSLParams_SetRenegotiateInterval(__kovdlxSSLParams*, long long);
  static kovdlx_status s_kovdlxSSL_SetTrace(kovdlx_bool);
  static kovdlx_status s_kovdlxSSL_SetDebugTrace(kovdlx_bool);

  // ---- Status text and version ----
  static char const* s_kovdlxStatus_GetText(kovdlx_status);
  static char const* s_kovdlx_Version();

 private:
  MJms_LibMgr() = delete;
};

#endif
