// Fuzz target of the security library's readers of outside input. Every input is read as
// a statement in binary form, as a bus message image holding a reply of the security
// service (principal and management replies, property sets) and as a status list. A
// null or a failure status is a fine answer; a crash, a sanitizer report, an exception
// or a statement that does not write back what it read is a fault.

#include "kovqv.h"
#include "kovsec/KovsecDoubles.h"
#include "kovsec/kovSecACL.h"
#include "kovsec/kovSecComm.h"
#include "kovsec/kovSecProperties.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Ends the process on a broken check, because libFuzzer treats an abort as a crash and keeps the
// input that led to it. Unlike assert, it also works in builds that define NDEBUG.
void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "security fuzz check failed: %s\n", what);
    std::abort();
  }
}

// Sizes the buffer from length() and passes that size in capacity, which must come back equal. A
// statement that reports a different number of bytes from what length() promised fails here.
std::vector<unsigned char> written(const kovSecStatement* statement) {
  std::vector<unsigned char> out(statement->length());
  unsigned int capacity = static_cast<unsigned int>(out.size());
  require(statement->toBuffer(out.data(), capacity) == 0 && capacity == out.size(), "a statement cannot be written");
  return out;
}

// Accepts null, so callers can pass on whatever a reader gave them. It releases only the iterator;
// the set stays with the caller.
void walk(kovSecProperties* set) {
  if (set == nullptr) return;
  kovSecProperties::Iterator* it = set->getIterator();
  const char* name = nullptr;
  const char* value = nullptr;
  while (it->next(name, value) != 0) require(name != nullptr && value != nullptr, "a property without text");
  it->release();
}

void readStatement(TestContext* context, const uint8_t* data, size_t size) {
  // statementFromBuffer takes the size as an int, so a larger one would not survive the cast
  // below.
  if (size > static_cast<size_t>(INT_MAX)) return;
  kovSecStatement* statement = context->statementFromBuffer(data, static_cast<int>(size));
  if (statement == nullptr) return;
  // The reader has to account for the whole input: bytes it skipped at the end would make the two
  // sizes differ.
  require(statement->length() == size, "a statement's length is not the input's");
  const std::vector<unsigned char> first = written(statement);
  kovSecStatement* again = context->statementFromBuffer(first.data(), static_cast<int>(first.size()));
  require(again != nullptr, "what a statement wrote is no statement");
  require(again->type() == statement->type() && again->integrity() == statement->integrity(),
          "a statement reads back as another kind");
  // Compares the second writing with the first byte for byte, so a round trip through the reader
  // may neither lose nor add anything.
  require(written(again) == first, "a statement does not write back what it read");
  if (auto* authentication = dynamic_cast<kovSecAuthenticationStatement*>(statement)) {
    (void)authentication->getPrincipalName();
  }
  if (auto* authorization = dynamic_cast<kovSecAuthorizationStatement*>(statement)) {
    // getResource hands out a reference, which has to be given back here.
    kovSecBaseObject::release(authorization->getResource());
  }
  if (auto* signedStatement = dynamic_cast<kovSecSignedStatement*>(statement)) {
    kovSecProperties* set = signedStatement->getProperties();
    walk(set);
    kovSecBaseObject::release(set);
    const void* bytes = nullptr;
    unsigned int length = 0;
    signedStatement->getExtraInfo(bytes, length);
    // The pointer is null exactly when the length is 0; one without the other would mislead a
    // caller that tests only one of them.
    require((bytes == nullptr) == (length == 0), "extra info and its length disagree");
    (void)signedStatement->verify();
  }
  again->release();
  statement->release();
}

// A request that the reply answers, so that decoding goes past the header.
kovqvMsg* requestFor(const kovqvMsg* reply, int32_t defaultType) {
  kovqvMsg* request = nullptr;
  kovqvMsg_Create(&request);
  // The default stands when the reply has no I32 type, which relies on a failed lookup leaving the
  // variable as it was.
  int32_t type = defaultType;
  kovqvMsg_GetI32Ex(reply, "type", &type, 0);
  kovqvMsg_AddI32Ex(request, "type", type, 0);
  const char* op = nullptr;
  if (kovqvMsg_GetStringEx(reply, "reqOp", &op, 0) == KOVQV_OK) kovqvMsg_AddStringEx(request, "reqOp", op, 0);
  return request;
}

void readReplies(TestContext* context, const uint8_t* data, size_t size) {
  kovqvMsg* reply = nullptr;
  // The size is checked before the cast to uint32_t, which would otherwise cut a larger size down
  // to a wrong image length.
  if (size > UINT32_MAX || kovqvMsg_CreateFromBytes(&reply, data, static_cast<uint32_t>(size)) != KOVQV_OK) return;

  kovqvMsg* request = requestFor(reply, 0);
  kovSecStatus status = -1;
  MBasicString error;
  kovSecStatement* statement = nullptr;
  MList<kovSecProperties*> sets;
  MList<kovSecStatus> statuses;
  int kind = 0;
  const kovSecStatus result =
      kovSecComm::decodeResponse(reply, request, context, status, &error, &statement, &sets, kind, &statuses);
  require(result == status, "the decoder's status and result disagree");
  // Decoding can fail after some results were already handed out, so they are released whatever
  // the status says.
  kovSecBaseObject::release(statement);
  for (kovSecProperties* set : sets) {
    walk(set);
    set->release();
  }
  kovqvMsg_Destroy(request);

  FakePrincipal* principal = new FakePrincipal("fuzz");
  FakeManagement* management = new FakeManagement(context, principal);
  // The first request is already destroyed, so a new one is built; its fallback type is 3, the one
  // management replies carry.
  request = requestFor(reply, 3);
  unsigned char noop = 0;
  kovSecACL* acl = nullptr;
  kovSecSessionInfo* info = nullptr;
  MList<MBasicString*> names;
  kovSecComm::decodeManagementResponse(reply, request, management, status, &error, noop, acl, info, names);
  kovSecBaseObject::release(acl);
  kovSecBaseObject::release(info);
  // The names are plain heap strings without a reference count, hence delete and not release.
  for (MBasicString* name : names) delete name;
  kovqvMsg_Destroy(request);
  // The management object was built on the principal and the context, so it goes first.
  management->release();
  principal->release();

  kovSecProperties* set = nullptr;
  if (kovSecComm::propsMessageToProps(reply, set) == 0) walk(set);
  kovSecBaseObject::release(set);
  MList<kovSecProperties*> more;
  kovSecComm::propsMessageToProps(reply, more);
  // Releases whatever the list holds without asking for the status, so sets read before a failure
  // would not leak.
  for (kovSecProperties* each : more) each->release();
  kovqvMsg_Destroy(reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each input gets its own context, so a finding does not depend on inputs that ran earlier in
  // the process.
  TestContext* context = new TestContext();
  readStatement(context, data, size);
  readReplies(context, data, size);
  MList<kovSecStatus> statuses;
  if (size <= UINT32_MAX) kovSecComm::statusStringToStatus(data, static_cast<unsigned int>(size), statuses);
  context->release();
  return 0;
}
