// The HTTP(S) bridge's notice thread: commit records that heartbeat replies brought,
// handed to the client in the order they came.
#include "repo/HttpBridge.h"

#include "repo/remote/CommitNoticeSupport.h"
#include "repo/HttpRemote.h"
#include "repo/KovRepoCommitData.h"

#include <memory>

void HttpBridge::CommitNotifyThread::discard(KovRepoCommitData* record) {
  std::unique_ptr<KovRepoCommitData> owned(record);
  HttpRemote::freeRecord(owned);
}

void HttpBridge::CommitNotifyThread::deliver(KovRepoCommitData* record, MExtendedClient* target) {
  std::unique_ptr<KovRepoCommitData> owned(record);
  runInBackground([&] {
    if (target != nullptr) target->commitNotify(*owned);
  });
  HttpRemote::freeRecord(owned);
}
