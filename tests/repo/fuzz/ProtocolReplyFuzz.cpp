// Fuzz target for the readers of what a repository server sends on the bus: a bus message
// image decoded as the reply of every operation, read as a commit notice, and read as each
// kind of record.

#include "KovUtil/MException.h"
#include "KovUtil/MQvMsgOwner.h"
#include "kovqv.h"
#include "kovsec/kovSecStatement.h"
#include "repo/CommitInfo.h"
#include "repo/Data.h"
#include "repo/GlobalVar.h"
#include "repo/KovRepoCommitData.h"
#include "repo/MGlobalName.h"
#include "repo/Node.h"
#include "repo/Remote.h"
#include "repo/RepoException.h"
#include "repo/SkeletonInfo.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void releaseNodes(MList<Node*>* nodes) { SkeletonInfo::releaseLists(nodes, nullptr); }

// Frees a decoded reply by the type its operation gives.
void release(int op, void* result) {
  // Deleting null would do no harm, but case 39 calls a method through the pointer, so null must
  // leave here.
  if (result == nullptr) return;
  switch (op) {
    case 1:
    case 7:
      delete static_cast<SkeletonInfo*>(result);
      break;
    case 4:
      delete static_cast<MList<int>*>(result);
      break;
    case 6:
      delete static_cast<CommitInfo*>(result);
      break;
    case 8:
      delete static_cast<MBasicString*>(result);
      break;
    case 13:
    case 30:
      delete static_cast<int*>(result);
      break;
    case 18:
    case 37:
      delete static_cast<MList<MGlobalName>*>(result);
      break;
    case 24:
      delete static_cast<MList<GlobalVar>*>(result);
      break;
    case 25:
    case 31:
    case 32:
    case 33:
      delete static_cast<MList<MBasicString>*>(result);
      break;
    case 26:
      delete static_cast<GlobalVar*>(result);
      break;
    case 39:
      static_cast<kovSecStatement*>(result)->release();
      break;
    // Every op without a case of its own is taken to give a list of nodes. The cast from void* is
    // unchecked, so an op whose reply has another type needs a case above, or it is freed as the
    // wrong type.
    default:
      releaseNodes(static_cast<MList<Node*>*>(result));
      break;
  }
}

// Each reader gets its own guard, so a message that one of them rejects still reaches the next.
// Exceptions of other types pass through and end the run.
template <class F>
void guarded(F f) {
  try {
    f();
  } catch (RepoException&) {
  } catch (MException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kovqvMsg* message = nullptr;
  if (kovqvMsg_CreateFromBytes(&message, data, static_cast<uint32_t>(size)) != KOVQV_OK) return 0;
  MQvMsgOwner owned = MQvMsgOwner::adopt(message);
  for (int op = 0; op <= 40; ++op) {
    guarded([&] {
      // When this throws, getReply and release are skipped for this op only, and the loop goes on
      // with the next.
      Remote::getException(message);
      void* result = nullptr;
      Remote::getReply(message, op, result);
      release(op, result);
    });
  }
  guarded([&] {
    std::unique_ptr<KovRepoCommitData> notice(Remote::extractCommitData(message));
    // An abort is no exception, so guarded cannot swallow a mismatch.
    if (notice && notice->getVersion() != Remote::getInt(message, "version", 0)) std::abort();
    // The nodes are deleted while the record still exists; the unique_ptr then frees the record
    // itself.
    if (notice) notice->deleteNodes();
  });
  guarded([&] { delete Remote::msgToData(message); });
  guarded([&] { releaseNodes(Remote::msgToNodeArrayFilterId(message)); });
  guarded([&] { delete Remote::msgToGlobalVarArray(message); });
  guarded([&] { delete Remote::msgToCommitInfo(message); });
  return 0;
}
