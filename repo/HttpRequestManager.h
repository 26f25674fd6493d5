// The request manager of repository servers reached over HTTP: every request document is
// posted ("text/plain") on a worker thread of its own, one libcurl easy handle each, and
// the reply body from its first "<?xml" on, or "NULL Response!!", comes back through the
// listener with the request's context.
//
// Locks: the list lock guards the outstanding records and the count of running workers;
// each record's own lock is held while its worker checks that the request is still alive
// and calls the listener, so `interrupt` and the destructor, which clear that flag under
// it, return only once no callback of the request can follow. A worker takes its record's
// lock and then the list lock; nothing takes them the other way round.
#ifndef REPO_HTTPREQUESTMANAGER_H
#define REPO_HTTPREQUESTMANAGER_H

#include "KovUtil/MBasicString.h"
#include "repo/RequestManager.h"
#include "repo/ResponseListener.h"

#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>

class HttpRequestManager : public RequestManager {
 public:
  // Every constructor raises OperationFailedException when the listener is null.
  // Posts to "http://" + host + ":" + port + "/administrator/repo".
  HttpRequestManager(const MBasicString& host, const MBasicString& port, ResponseListener* listener);
  // Posts to the URL; an "http://" URL without a path after the host gets
  // "/administrator/repo", any other URL is used as it is.
  HttpRequestManager(const MBasicString& url, ResponseListener* listener);
  // Stops every outstanding request and returns once each worker has left the manager
  // and the HTTP library: no callback follows.
  ~HttpRequestManager() override;

  HttpRequestManager(const HttpRequestManager&) = delete;
  HttpRequestManager& operator=(const HttpRequestManager&) = delete;

  // Starts the request on a worker of its own; the outcome comes through the listener.
  // An empty document is an error at once, as is an address libcurl cannot post to.
  void sendRequest(const MBasicString& request, int context) override;
  // Stops the first outstanding request with that context; any other context: nothing.
  void interrupt(int context) override;

  const std::string& getAddress() const { return m_address; }

  // A reply body longer than this ends its request with an error naming the limit.
  static const size_t DEFAULT_REPLY_LIMIT = 256u * 1024u * 1024u;
  void setReplyLimit(size_t bytes);
  // No byte in either direction for this long ends a request.
  static const long INACTIVITY_LIMIT_MS = 240000;

  static const char* const NULL_RESPONSE;  // "NULL Response!!"
  static const char* const REPO_PATH;      // "/administrator/repo"

  // Managers alive that count in the HTTP library's client set-up.
  static int getProfileCount();

  class HttpRequestThread;

 protected:
  // scheme + "://" + host + ":" + port + REPO_PATH, without the client set-up: the
  // caller runs initHTProfile when its own set-up has succeeded.
  HttpRequestManager(const char* scheme, const MBasicString& host, const MBasicString& port,
                     ResponseListener* listener);

  // Counts the manager in the client set-up; the first one ever sets up the HTTP library,
  // which is never undone (its clean-up cannot run beside other threads).
  void initHTProfile();

  // Verification depth of the server's certificate chain on HTTPS transfers (-1: the TLS
  // library's default).
  void setVerifyDepth(int depth) { m_verifyDepth = depth; }

  virtual void deleteRequest(int context);
  virtual void addRequest(const std::shared_ptr<HttpRequestThread>& record);

 private:
  // Takes the record out of the list; false when it was not there.
  bool removeRecord(const HttpRequestThread* record);
  void workerDone();
  std::shared_ptr<HttpRequestThread> takeFirst(int context);

  friend class HttpRequestThread;

  std::mutex m_listLock;
  std::condition_variable m_workersGone;
  std::list<std::shared_ptr<HttpRequestThread>> m_requests;  // guarded by m_listLock
  int m_workers = 0;                                          // guarded by m_listLock
  ResponseListener* m_listener;
  std::string m_address;
  size_t m_replyLimit = DEFAULT_REPLY_LIMIT;
  int m_verifyDepth = -1;
  bool m_inProfile = false;
};

#endif
