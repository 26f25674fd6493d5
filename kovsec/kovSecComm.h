// The bus messages of the conversation with the security service: requests built from a
// principal, its credential or statement, resources and options; replies turned back
// into a status, an error text, a statement, property sets, statuses, an access-control
// list or lists of names. Stateless: the request-reply session carries the messages and
// the proxies call these builders and decoders.
//
// Every member returns a kovSecStatus and throws nothing: 0 success; 1 a field could not
// be added, a required field is missing or of the wrong type, or the reply does not
// belong to the request; 7 a bad argument. Any other value is the service's result code,
// passed through. The caller creates the messages and discards a request left partly
// filled by a failure; what a failed decoder already made stays in the caller's holders.
//
// A principal's password goes into the request and nowhere else.
#ifndef KOVSEC_KOVSECCOMM_H
#define KOVSEC_KOVSECCOMM_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "KovUtil/MQvMsgOwner.h"
#include "kovsec/kovSecBaseObject.h"

#include <memory>

typedef struct __kovqvMsg __kovqvMsg;
typedef __kovqvMsg kovqvMsg;

class PrivContext;
class PrivManagement;
class PrivPrincipal;
class kovSecACL;
class kovSecProperties;
class kovSecResource;
class kovSecSessionInfo;
class kovSecStatement;


class kovSecComm {
 public:
  // The request's I32 "type"; the probe message also carries 1.
  enum RequestType { Authentication = 0, Authorization = 1, Management = 3, SessionValidation = 4 };
  // The longest statement a request carries.
  static const unsigned int kMaxStatementLength = 2500;

  // A principal request: "type", "flags", the identity, "extraInfo" (only with bytes and a
  // non-zero length) and, with resources, "numberOfResources", "object0"... (each the
  // object prefix, if any, and the resource's object), "operation" of the first resource
  // and the context's "hierarchyDelimiters". An empty resource list or a null resource in
  // it gives 7.
  static kovSecStatus generateRequest(kovqvMsg* request, PrivContext* context, PrivPrincipal* principal,
                                      unsigned int flags, const void* extra, unsigned int extraLength,
                                      const MList<kovSecResource*>* resources, unsigned char sessionValidation,
                                      const char* objectPrefix);
  // "name", then "statement" when the principal holds one (longer than
  // kMaxStatementLength gives 1), else "password" for a password credential; 7 for a
  // token or no credential.
  static kovSecStatus addIdentityToRequest(PrivPrincipal* principal, kovqvMsg* request);
  // Sets `status` to the return value. The statement, when the reply has one, is made
  // through the context and handed to the caller (one reference); the property sets and
  // statuses are appended to the lists given.
  static kovSecStatus decodeResponse(const kovqvMsg* reply, const kovqvMsg* request, PrivContext* context,
                                     kovSecStatus& status, MBasicString* errorText, kovSecStatement** statement,
                                     MList<kovSecProperties*>* propertySets, int& kind,
                                     MList<kovSecStatus>* statuses);

  // A management request: "type" 3, "flags" 0, "reqOp", "repoInstanceName" (when given,
  // and never for "renameSecurityPolicyInstance"), the identity, then the operation's
  // fields. 7 without a management object or principal, without a resource for "setACL",
  // "setACLFromParent" and "getACL", without an access-control list for "setACL" (after
  // the fields before it were added), and without the object texts the resource
  // operations name.
  static kovSecStatus generateManagementRequest(kovqvMsg* request, PrivManagement* management,
                                                PrivPrincipal* principal, const char* instance,
                                                kovSecResource* resource, kovSecACL* acl, const char* operation,
                                                const char* object, unsigned char recurse, const char* newObject);
  // Sets `status` to the return value. Objects made here replace (and release) what the
  // holders held; names are appended.
  static kovSecStatus decodeManagementResponse(const kovqvMsg* reply, const kovqvMsg* request,
                                               PrivManagement* management, kovSecStatus& status,
                                               MBasicString* errorText, unsigned char& noop, kovSecACL*& acl,
                                               kovSecSessionInfo*& sessionInfo, MList<MBasicString*>& names);

  // Copies the request's "type", "resp" and "reqOp" into a reply, each when present.
  static kovSecStatus requestHeaderToResponse(kovqvMsg* reply, const kovqvMsg* request);
  // A message of string fields as one property set, handed out with one reference (null
  // after a failure).
  static kovSecStatus propsMessageToProps(const kovqvMsg* message, kovSecProperties*& properties);
  // A message whose fields are byte images of such messages: one set each, appended.
  static kovSecStatus propsMessageToProps(const kovqvMsg* message, MList<kovSecProperties*>& propertySets);
  // The byte image of a message of U32 fields: one status each, appended in field order.
  static kovSecStatus statusStringToStatus(const void* bytes, unsigned int length, MList<kovSecStatus>& statuses);
};

#endif
