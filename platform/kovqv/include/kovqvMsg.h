/*
 * kovqvMsg.h - bus messages: ordered lists of named, typed fields.
 * Included by kovqv.h; do not include it alone.
 *
 * A message is an ordered list of fields. Each field has a type, an optional name
 * (no name is distinct from the empty name ""), and a 16-bit id (0 = none). Names
 * may repeat; a non-zero id is unique within one message.
 *
 * Naming a field in a call: with id 0 the field is found by name, and the first
 * field of that name is the one meant. With another id it is found by id; the name
 * may then be null, and a name that is given must be the field's own name
 * (KOVQV_ARG_CONFLICT otherwise). Absent fields give KOVQV_NOT_FOUND (35).
 *
 * Everything added is copied in: values, text, bytes and nested messages.
 * Everything read out (text, bytes, nested message handles, field records) points
 * into the message and stays valid until the message is changed or destroyed.
 * A nested message handle (from GetMsgEx or a field record) is a view into its
 * parent: it may be read and changed, but not destroyed on its own.
 *
 * Messages work without kovqv_Open. One message is used by one thread at a time.
 */
#ifndef KOVQV_MSG_H
#define KOVQV_MSG_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __kovqvMsg __kovqvMsg;
typedef __kovqvMsg kovqvMsg;
typedef struct __kovqvMsgEncoder kovqvMsgEncoder;

/* ---- Field type codes (stored in kovqvMsgField.type) --------------------- */
#define KOVQVMSG_NONE 0       /* no value; never stored in a message */
#define KOVQVMSG_MSG 1        /* nested message; data.msg */
#define KOVQVMSG_DATETIME 3   /* data.date: seconds since 1970 and a second word kept verbatim */
#define KOVQVMSG_OPAQUE 7     /* bytes; data.buf, size bytes */
#define KOVQVMSG_STRING 8     /* text; data.str, size = length + 1 */
#define KOVQVMSG_BOOL 9       /* data.boolean, 0 or 1; size 4 */
#define KOVQVMSG_I8 14
#define KOVQVMSG_U8 15
#define KOVQVMSG_I16 16
#define KOVQVMSG_U16 17
#define KOVQVMSG_I32 18
#define KOVQVMSG_U32 19
#define KOVQVMSG_I64 20
#define KOVQVMSG_U64 21
#define KOVQVMSG_F32 24
#define KOVQVMSG_F64 25
#define KOVQVMSG_IPPORT16 26  /* data.u16, a port in network byte order */
#define KOVQVMSG_IPADDR32 27  /* data.u32, an IPv4 address in network byte order */
#define KOVQVMSG_ENCRYPTED 32 /* bytes, as opaque */
#define KOVQVMSG_I32ARRAY 38  /* data.buf: count int32_t values; size = 4 * count */
#define KOVQVMSG_XML 47       /* XML text bytes, as opaque; no terminating NUL is relied on */
#define KOVQVMSG_TYPE254 254  /* 4-byte value without a name of its own; data.u32 */
#define KOVQVMSG_TYPE255 255  /* 4-byte value without a name of its own; data.u32 */

/* Limits. A nested message may sit at most KOVQVMSG_MAX_DEPTH levels below the
 * top message; a message holds at most KOVQVMSG_MAX_FIELDS fields; a field name is
 * at most KOVQVMSG_MAX_NAME bytes. Adds that would pass them give
 * KOVQV_LIMIT_REACHED (depth, fields) or KOVQV_INVALID_ARG (name). */
#define KOVQVMSG_MAX_DEPTH 64
#define KOVQVMSG_MAX_FIELDS 1048576u
#define KOVQVMSG_MAX_NAME 65534u

/* ---- Field values and records -------------------------------------------- */
typedef struct {
  int64_t sec;    /* seconds since 1970-01-01 UTC */
  uint32_t word;  /* kept verbatim: microseconds for some users, nanoseconds for others */
} kovqvMsgDateTime;

typedef union {
  int8_t i8;
  uint8_t u8;
  int16_t i16;
  uint16_t u16;
  int32_t i32;
  uint32_t u32;
  int64_t i64;
  uint64_t u64;
  float f32;
  double f64;
  uint32_t boolean;
  const void* buf;
  const char* str;
  kovqvMsg* msg;
  kovqvMsgDateTime date;
} kovqvLocalData;

/* A field record. From a getter, name and data point into the message (name is null
 * for a field without a name), count is 1 except for arrays, and size is the byte
 * length of the field's data in the message encoding (for a nested message, its
 * kovqvMsg_GetByteSize). To kovqvMsg_AddField, size is read for byte fields (opaque,
 * encrypted, XML) and count for arrays; everything else follows from the type. */
typedef struct {
  const char* name;
  uint32_t size;
  uint32_t count;
  kovqvLocalData data;
  uint16_t id;
  uint8_t type;
} kovqvMsgField;

/* ---- Life cycle ----------------------------------------------------------- */
kovqv_status kovqvMsg_Create(kovqvMsg** msg);
/* A deep copy: the fields and both subjects. The copy belongs to the caller. */
kovqv_status kovqvMsg_CreateCopy(const kovqvMsg* msg, kovqvMsg** copy);
/* Refused for a nested view, and for a message the library holds during a callback
 * (unless it was detached: then the message is freed when the callback returns). */
kovqv_status kovqvMsg_Destroy(kovqvMsg* msg);
/* Takes a message handed to a callback over from the library: the message outlives
 * the callback and the caller destroys it. Only once, and only during the callback. */
kovqv_status kovqvMsg_Detach(kovqvMsg* msg);
/* Empties a message of the caller's own (its fields, both subjects, its certified
 * delivery data), keeping its storage for what it is filled with next. Refused, as
 * Destroy refuses them, for a nested view and for a message the library holds. */
kovqv_status kovqvMsg_Reset(kovqvMsg* msg);
/* Removes every field of a message, a nested view's too, keeping its storage for the
 * fields it is filled with next (the messages nested in the removed fields too, for the
 * nested messages added next); subjects and certified delivery data stay. Handles of
 * the messages nested in the removed fields are no longer valid. */
kovqv_status kovqvMsg_Clear(kovqvMsg* msg);
/* Makes room for `fields` more fields and `bytes` more bytes of names, text and bytes,
 * so that filling the message allocates nothing more until then. A hint only: the
 * message holds what it is given beyond it as before. */
kovqv_status kovqvMsg_Reserve(kovqvMsg* msg, uint32_t fields, uint32_t bytes);

/* ---- Byte image: "KVM1", u32 total length, then the message encoding --------
 * GetAsBytes points into the message (valid until it changes or is destroyed).
 * CreateFromBytes reads at most `size` bytes; the image's own length must fit in
 * them. A malformed image gives a status and no message. */
kovqv_status kovqvMsg_GetAsBytes(kovqvMsg* msg, const void** bytes, uint32_t* size);
kovqv_status kovqvMsg_CreateFromBytes(kovqvMsg** msg, const void* bytes, uint32_t size);
/* The length of the message encoding (the byte image less its 8-byte header). */
kovqv_status kovqvMsg_GetByteSize(const kovqvMsg* msg, uint32_t* size);

/* ---- Subjects: the text is copied in; a null text clears. The getters give null
 * when there is none; the text returned stays the message's. ----------------- */
kovqv_status kovqvMsg_SetSendSubject(kovqvMsg* msg, const char* subject);
kovqv_status kovqvMsg_GetSendSubject(const kovqvMsg* msg, const char** subject);
kovqv_status kovqvMsg_SetReplySubject(kovqvMsg* msg, const char* subject);
kovqv_status kovqvMsg_GetReplySubject(const kovqvMsg* msg, const char** subject);

/* ---- Whole fields --------------------------------------------------------- */
kovqv_status kovqvMsg_GetNumFields(const kovqvMsg* msg, uint32_t* count);
/* Index from 0; KOVQV_NOT_FOUND past the last field. */
kovqv_status kovqvMsg_GetFieldByIndex(const kovqvMsg* msg, kovqvMsgField* field, uint32_t index);
/* The records of up to `room` fields from index `first` on, each as GetFieldByIndex
 * gives it, in one call, for a reader walking many fields; `*count` is how many were
 * given (0 from the last field on, which is no error). */
kovqv_status kovqvMsg_GetFieldsByIndex(const kovqvMsg* msg, uint32_t first, kovqvMsgField* fields, uint32_t room,
                                       uint32_t* count);
kovqv_status kovqvMsg_GetFieldEx(const kovqvMsg* msg, const char* name, kovqvMsgField* field, uint16_t id);
kovqv_status kovqvMsg_AddField(kovqvMsg* msg, const kovqvMsgField* field);
/* As kovqvMsg_AddField, with the name given apart from the record (whose name is not
 * read) by its length: the name is its first `nameLen` bytes, which need no terminating
 * NUL and are not measured (a NUL among them ends the name there); a null name (no
 * name) takes 0. For callers that know their names' lengths and add many fields. */
kovqv_status kovqvMsg_AddFieldN(kovqvMsg* msg, const char* name, uint32_t nameLen, const kovqvMsgField* field);
/* Appends a field (name as for kovqvMsg_AddFieldN, id) holding a new empty message and
 * gives its nested view in `nested`, to be filled where it stands: what adding an empty
 * message and looking up the field would give, without either. */
kovqv_status kovqvMsg_AddNewMsgN(kovqvMsg* msg, const char* name, uint32_t nameLen, uint16_t id,
                                 kovqvMsg** nested);
/* Removes the first field so named. */
kovqv_status kovqvMsg_RemoveFieldEx(kovqvMsg* msg, const char* name, uint16_t id);

/* Exchanges the fields of the nested message in the field (name, id) with those of
 * `other`, a message of the caller's own that is no part of `msg`: neither is copied.
 * Pointers into either message's fields move with the fields. KOVQV_NOT_FOUND without
 * such a field, KOVQV_CONVERSION_FAILED when it holds no message, KOVQV_INVALID_ARG for
 * an `other` that is nested, or is `msg` or a message `msg` is nested in,
 * KOVQV_MSG_TOO_DEEP when the fields of `other` would nest too deep there. */
kovqv_status kovqvMsg_SwapMsgEx(kovqvMsg* msg, const char* name, kovqvMsg* other, uint16_t id);

/* ---- Encoders: a message's encoding written field by field --------------------
 * For a sender that knows the fields of a nested message as it goes: they are encoded
 * as they come, in the bytes the message would have once filled by the same adds, and
 * spliced into the message that is sent, without a message of them in between. One
 * encoder is used by one thread at a time.
 *
 * Begin starts the encoding of an empty message nested `level` levels below its top
 * message. AddFieldN and BeginMsgN take what kovqvMsg_AddFieldN and kovqvMsg_AddNewMsgN
 * take, check it as they do and give the same status; the fields that follow BeginMsgN
 * go into its message until EndMsg closes it. Fields with an id other than 0 are left to
 * messages (KOVQV_INVALID_ARG, before any depth check), and an encoding past 4 GiB is
 * refused (KOVQV_PAYLOAD_TOO_LARGE) where a message would still take the field. After a
 * failure the encoding is to be begun again. */
kovqv_status kovqvMsgEncoder_Create(kovqvMsgEncoder** encoder);
kovqv_status kovqvMsgEncoder_Destroy(kovqvMsgEncoder* encoder);
kovqv_status kovqvMsgEncoder_Begin(kovqvMsgEncoder* encoder, uint32_t level);
kovqv_status kovqvMsgEncoder_AddFieldN(kovqvMsgEncoder* encoder, const char* name, uint32_t nameLen,
                                       const kovqvMsgField* field);
/* A field for AddFieldsN: its name, the name's length and its record. */
typedef struct {
  const char* name;
  uint32_t nameLen;
  kovqvMsgField field;
} kovqvMsgFieldN;
/* AddFieldN of each of `count` fields in turn, in one call, for a sender with many to
 * add: stops at the first refused, whose status it gives. `*added` (when not null) is
 * how many went in before it, all of them on KOVQV_OK. */
kovqv_status kovqvMsgEncoder_AddFieldsN(kovqvMsgEncoder* encoder, const kovqvMsgFieldN* fields, uint32_t count,
                                        uint32_t* added);
kovqv_status kovqvMsgEncoder_BeginMsgN(kovqvMsgEncoder* encoder, const char* name, uint32_t nameLen, uint16_t id);
kovqv_status kovqvMsgEncoder_EndMsg(kovqvMsgEncoder* encoder);
/* The encoding of a begun message whose nested messages are all closed (what
 * kovqvMsg_GetAsBytes gives after its 8-byte header for a message of the same fields);
 * it points into the encoder and stays valid until the encoder changes. */
kovqv_status kovqvMsgEncoder_GetBytes(kovqvMsgEncoder* encoder, const void** bytes, uint32_t* size);
/* Makes the encoding stand in for the fields of `at`, a message nested right in the top
 * message `msg` at the encoder's level, wherever `msg` is encoded (its byte image and
 * size, the frames a network transport sends); a null encoder ends that. Whatever
 * reads fields sees `at` as it is: the in-process transport, which hands messages over
 * rather than their bytes, too. While spliced, neither the encoder nor `at` may change.
 * kovqvMsg_SpliceTaken tells whether a network send of `msg` wrote the encoding since it
 * was spliced: whether the sends of a transport go out as bytes. */
kovqv_status kovqvMsg_SpliceEncoding(kovqvMsg* msg, const kovqvMsg* at, const kovqvMsgEncoder* encoder);
kovqv_status kovqvMsg_SpliceTaken(const kovqvMsg* msg, kovqv_bool* taken);
/* For a sender that splices the encoder into the same message on every send and leaves
 * most of that message's other fields as they are: the encoding of the first `fields`
 * fields of the message (which hold neither the message the encoding stands in for nor
 * it) is kept by the encoder where the message is next encoded with the encoding spliced.
 * With `unchanged` the caller vouches that those fields, and all below them, are exactly
 * what they were when their encoding was last kept, which is then written again as it is
 * rather than encoded afresh; without it the kept encoding is dropped at once. 0 fields
 * keeps nothing. */
kovqv_status kovqvMsgEncoder_KeepHead(kovqvMsgEncoder* encoder, uint32_t fields, kovqv_bool unchanged);

/* ---- Add: always appends ------------------------------------------------- */
kovqv_status kovqvMsg_AddMsgEx(kovqvMsg* msg, const char* name, const kovqvMsg* value, uint16_t id);
kovqv_status kovqvMsg_AddStringEx(kovqvMsg* msg, const char* name, const char* value, uint16_t id);
kovqv_status kovqvMsg_AddOpaqueEx(kovqvMsg* msg, const char* name, const void* value, uint32_t size, uint16_t id);
kovqv_status kovqvMsg_AddXmlEx(kovqvMsg* msg, const char* name, const void* value, uint32_t size, uint16_t id);
kovqv_status kovqvMsg_AddBoolEx(kovqvMsg* msg, const char* name, kovqv_bool value, uint16_t id);
kovqv_status kovqvMsg_AddDateTimeEx(kovqvMsg* msg, const char* name, const kovqvMsgDateTime* value, uint16_t id);
kovqv_status kovqvMsg_AddI8Ex(kovqvMsg* msg, const char* name, int8_t value, uint16_t id);
kovqv_status kovqvMsg_AddU8Ex(kovqvMsg* msg, const char* name, uint8_t value, uint16_t id);
kovqv_status kovqvMsg_AddI16Ex(kovqvMsg* msg, const char* name, int16_t value, uint16_t id);
kovqv_status kovqvMsg_AddU16Ex(kovqvMsg* msg, const char* name, uint16_t value, uint16_t id);
kovqv_status kovqvMsg_AddI32Ex(kovqvMsg* msg, const char* name, int32_t value, uint16_t id);
kovqv_status kovqvMsg_AddU32Ex(kovqvMsg* msg, const char* name, uint32_t value, uint16_t id);
kovqv_status kovqvMsg_AddI64Ex(kovqvMsg* msg, const char* name, int64_t value, uint16_t id);
kovqv_status kovqvMsg_AddU64Ex(kovqvMsg* msg, const char* name, uint64_t value, uint16_t id);
kovqv_status kovqvMsg_AddF32Ex(kovqvMsg* msg, const char* name, float value, uint16_t id);
kovqv_status kovqvMsg_AddF64Ex(kovqvMsg* msg, const char* name, double value, uint16_t id);
kovqv_status kovqvMsg_AddIPPort16Ex(kovqvMsg* msg, const char* name, uint16_t value, uint16_t id);
kovqv_status kovqvMsg_AddIPAddr32Ex(kovqvMsg* msg, const char* name, uint32_t value, uint16_t id);
kovqv_status kovqvMsg_AddI32ArrayEx(kovqvMsg* msg, const char* name, const int32_t* values, uint32_t count, uint16_t id);

/* ---- Get: the exact type, or a lossless widening (an integer read into a type at
 * least as wide that holds its value, or f32 read as f64); anything else gives
 * KOVQV_CONVERSION_FAILED. GetStringEx on an IPv4 address gives its dotted text. */
kovqv_status kovqvMsg_GetMsgEx(const kovqvMsg* msg, const char* name, kovqvMsg** value, uint16_t id);
kovqv_status kovqvMsg_GetStringEx(const kovqvMsg* msg, const char* name, const char** value, uint16_t id);
kovqv_status kovqvMsg_GetOpaqueEx(const kovqvMsg* msg, const char* name, const void** value, uint32_t* size, uint16_t id);
kovqv_status kovqvMsg_GetXmlEx(const kovqvMsg* msg, const char* name, const void** value, uint32_t* size, uint16_t id);
kovqv_status kovqvMsg_GetBoolEx(const kovqvMsg* msg, const char* name, kovqv_bool* value, uint16_t id);
kovqv_status kovqvMsg_GetDateTimeEx(const kovqvMsg* msg, const char* name, kovqvMsgDateTime* value, uint16_t id);
kovqv_status kovqvMsg_GetI8Ex(const kovqvMsg* msg, const char* name, int8_t* value, uint16_t id);
kovqv_status kovqvMsg_GetU8Ex(const kovqvMsg* msg, const char* name, uint8_t* value, uint16_t id);
kovqv_status kovqvMsg_GetI16Ex(const kovqvMsg* msg, const char* name, int16_t* value, uint16_t id);
kovqv_status kovqvMsg_GetU16Ex(const kovqvMsg* msg, const char* name, uint16_t* value, uint16_t id);
kovqv_status kovqvMsg_GetI32Ex(const kovqvMsg* msg, const char* name, int32_t* value, uint16_t id);
kovqv_status kovqvMsg_GetU32Ex(const kovqvMsg* msg, const char* name, uint32_t* value, uint16_t id);
kovqv_status kovqvMsg_GetI64Ex(const kovqvMsg* msg, const char* name, int64_t* value, uint16_t id);
kovqv_status kovqvMsg_GetU64Ex(const kovqvMsg* msg, const char* name, uint64_t* value, uint16_t id);
kovqv_status kovqvMsg_GetF32Ex(const kovqvMsg* msg, const char* name, float* value, uint16_t id);
kovqv_status kovqvMsg_GetF64Ex(const kovqvMsg* msg, const char* name, double* value, uint16_t id);
kovqv_status kovqvMsg_GetIPPort16Ex(const kovqvMsg* msg, const char* name, uint16_t* value, uint16_t id);
kovqv_status kovqvMsg_GetIPAddr32Ex(const kovqvMsg* msg, const char* name, uint32_t* value, uint16_t id);
kovqv_status kovqvMsg_GetI32ArrayEx(const kovqvMsg* msg, const char* name, const int32_t** values, uint32_t* count, uint16_t id);

/* ---- Update: replaces the value of the first field so named, in place (position,
 * name and id stay); appends a new field when there is none. A field of another
 * type is not changed: KOVQV_CONVERSION_FAILED. -------------------------------- */
kovqv_status kovqvMsg_UpdateMsgEx(kovqvMsg* msg, const char* name, const kovqvMsg* value, uint16_t id);
kovqv_status kovqvMsg_UpdateStringEx(kovqvMsg* msg, const char* name, const char* value, uint16_t id);
kovqv_status kovqvMsg_UpdateOpaqueEx(kovqvMsg* msg, const char* name, const void* value, uint32_t size, uint16_t id);
kovqv_status kovqvMsg_UpdateXmlEx(kovqvMsg* msg, const char* name, const void* value, uint32_t size, uint16_t id);
kovqv_status kovqvMsg_UpdateBoolEx(kovqvMsg* msg, const char* name, kovqv_bool value, uint16_t id);
kovqv_status kovqvMsg_UpdateDateTimeEx(kovqvMsg* msg, const char* name, const kovqvMsgDateTime* value, uint16_t id);
kovqv_status kovqvMsg_UpdateI8Ex(kovqvMsg* msg, const char* name, int8_t value, uint16_t id);
kovqv_status kovqvMsg_UpdateU8Ex(kovqvMsg* msg, const char* name, uint8_t value, uint16_t id);
kovqv_status kovqvMsg_UpdateI16Ex(kovqvMsg* msg, const char* name, int16_t value, uint16_t id);
kovqv_status kovqvMsg_UpdateU16Ex(kovqvMsg* msg, const char* name, uint16_t value, uint16_t id);
kovqv_status kovqvMsg_UpdateI32Ex(kovqvMsg* msg, const char* name, int32_t value, uint16_t id);
kovqv_status kovqvMsg_UpdateU32Ex(kovqvMsg* msg, const char* name, uint32_t value, uint16_t id);
kovqv_status kovqvMsg_UpdateI64Ex(kovqvMsg* msg, const char* name, int64_t value, uint16_t id);
kovqv_status kovqvMsg_UpdateU64Ex(kovqvMsg* msg, const char* name, uint64_t value, uint16_t id);
kovqv_status kovqvMsg_UpdateF32Ex(kovqvMsg* msg, const char* name, float value, uint16_t id);
kovqv_status kovqvMsg_UpdateF64Ex(kovqvMsg* msg, const char* name, double value, uint16_t id);
kovqv_status kovqvMsg_UpdateIPPort16Ex(kovqvMsg* msg, const char* name, uint16_t value, uint16_t id);
kovqv_status kovqvMsg_UpdateIPAddr32Ex(kovqvMsg* msg, const char* name, uint32_t value, uint16_t id);
kovqv_status kovqvMsg_UpdateI32ArrayEx(kovqvMsg* msg, const char* name, const int32_t* values, uint32_t count, uint16_t id);

#ifdef __cplusplus
}
#endif

#endif /* KOVQV_MSG_H */
