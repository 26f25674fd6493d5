/*
 * Posts requests over HTTP or HTTPS with libcurl, one worker thread to a request, and hands the
 * outcome to the manager's listener. sendRequest lists a record and starts its worker; the worker
 * runs the transfer without a lock, then calls the listener under the record's own lock and takes
 * itself off the list. interrupt and the destructor take records out of the list and stop them.
 * Where both locks are needed, the record's lock comes before m_listLock, so stop must not be
 * called with m_listLock held. The destructor waits for the worker count to reach zero, because
 * workers use the manager until workerDone.
 */
#include "repo/HttpRequestManager.h"

#include "KovUtil/MFixedMemoryPool.h"
#include "KovUtil/NvkBasicThread.h"
#include "repo/remote/HttpsTrust.h"
#include "repo/RepoException.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <cstring>

const char* const HttpRequestManager::NULL_RESPONSE = "NULL Response!!";
const char* const HttpRequestManager::REPO_PATH = "/administrator/repo";
const size_t HttpRequestManager::DEFAULT_REPLY_LIMIT;
const long HttpRequestManager::INACTIVITY_LIMIT_MS;

namespace {

// One lock covers both the library set-up and the count, so two managers built at once cannot both
// run curl_global_init.
std::mutex g_profileMutex;
int g_profileCount = 0;      // guarded by g_profileMutex
bool g_libraryReady = false;  // guarded by g_profileMutex

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

// One outstanding request. The manager's list and the worker each hold a reference; the
// record goes with the last of them.
class HttpRequestManager::HttpRequestThread {
 public:
  // The settings are copied here, on the caller's thread, so a later setReplyLimit does not touch
  // a request already made. The request is copied by length, which keeps zero bytes inside it.
  HttpRequestThread(const MBasicString& request, int context, HttpRequestManager* manager)
      : context(context),
        request(request.c_str(), request.length()),
        address(manager->m_address),
        manager(manager),
        listener(manager->m_listener),
        replyLimit(manager->m_replyLimit),
        verifyDepth(manager->m_verifyDepth) {}

  int getContext() const { return context; }
  bool isAlive() const { return alive.load(); }

  // No callback of the request follows once this returns: one already running is
  // waited for.
  void stop() {
    // The flag goes down before the lock is taken: a worker that gets the lock afterwards sees it
    // and skips the listener. In the other order a callback could still start in between and be
    // running after this returned.
    alive.store(false);
    std::lock_guard<std::recursive_mutex> hold(lock);
  }

  static void* runThread(void* argument);

 private:
  void run();
  // Performs the transfer; false when it could not be started.
  bool post(CURLcode& code);
  void cleanup();

  static size_t collect(char* data, size_t size, size_t count, void* self);
  static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static CURLcode tlsContext(CURL*, void* sslContext, void* self);

  // Recursive, so that a listener may interrupt its own request from inside the callback, where
  // this thread holds the lock already.
  std::recursive_mutex lock;  // held while the liveness is checked and the listener called
  const int context;
  const std::string request;
  const std::string address;
  HttpRequestManager* const manager;
  ResponseListener* const listener;
  const size_t replyLimit;
  const int verifyDepth;
  // Atomic because the progress callback reads it during the transfer without the lock.
  std::atomic<bool> alive{true};
  std::string reply;
  // Tells a reply cut off by collect from one that ended by itself. Set and read on the worker's
  // thread.
  bool overLimit = false;
  // Keeps the snapshot in being while libcurl may call tlsContext, even if another thread loads
  // new certificates meanwhile.
  std::shared_ptr<const HttpsTrust::State> trust;
};

void* HttpRequestManager::HttpRequestThread::runThread(void* argument) {
  // Takes over the heap-allocated reference that sendRequest released, so the record lives at
  // least until run is over and the reference is freed on return.
  std::unique_ptr<std::shared_ptr<HttpRequestThread>> holder(static_cast<std::shared_ptr<HttpRequestThread>*>(argument));
  (*holder)->run();
  return nullptr;
}

size_t HttpRequestManager::HttpRequestThread::collect(char* data, size_t size, size_t count, void* self) {
  HttpRequestThread* record = static_cast<HttpRequestThread*>(self);
  const size_t bytes = size * count;
  // The reply never exceeds the limit, so the subtraction cannot wrap, whereas adding the two
  // sizes might. With a limit of 100 and 90 bytes held, a piece of 10 is taken and a piece of 11
  // is refused whole.
  if (bytes > record->replyLimit - record->reply.size()) {
    record->overLimit = true;
    return 0;  // ends the transfer
  }
  record->reply.append(data, bytes);
  return bytes;
}

// libcurl asks this at least once a second, also while nothing moves: a stopped request
// ends here.
int HttpRequestManager::HttpRequestThread::progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<HttpRequestThread*>(self)->isAlive() ? 0 : 1;
}

// Runs inside curl_easy_perform, before the TLS handshake, which is why post must set trust before
// it starts the transfer.
CURLcode HttpRequestManager::HttpRequestThread::tlsContext(CURL*, void* sslContext, void* self) {
  HttpRequestThread* record = static_cast<HttpRequestThread*>(self);
  HttpsTrust::apply(sslContext, record->trust.get(), record->verifyDepth);
  return CURLE_OK;
}

bool HttpRequestManager::HttpRequestThread::post(CURLcode& code) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return false;
  CURL* e = easy.get();
  std::unique_ptr<curl_slist, HeaderListDeleter> headers;
  // The empty "Expect:" stops libcurl from sending "Expect: 100-continue" and waiting for the
  // server's go-ahead before a larger body.
  for (const char* header : {"Content-Type: text/plain", "Expect:"}) {
    // A failed append returns null and leaves the old list with headers, which frees it. On
    // success the returned head stands for the whole list, so the old pointer is released first; a
    // plain reset could free the list just extended.
    curl_slist* more = curl_slist_append(headers.get(), header);
    if (more == nullptr) return false;
    headers.release();
    headers.reset(more);
  }
  // The server's certificate and host name are always verified: against the trusted
  // certificates loaded in the process, or the system's when none were.
  trust = HttpsTrust::current();
  // With certificates of our own the CAINFO and CAPATH defaults are switched off below; otherwise
  // the system's authorities would be accepted beside them.
  const bool ownTrust = HttpsTrust::hasTrustedCerts(trust.get());
  // The chain stops at the first option libcurl refuses, and the request then counts as not
  // started. POSTFIELDS is not copied by libcurl, so it points at the record's own string, which
  // outlives the transfer. There is no limit on the total time: a slow reply may go on as long as
  // bytes keep arriving, and the low-speed pair, given in seconds, ends a stalled one.
  const bool ok =
      curl_easy_setopt(e, CURLOPT_URL, address.c_str()) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.data()) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size())) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &collect) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_WRITEDATA, this) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &progress) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_XFERINFODATA, this) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, INACTIVITY_LIMIT_MS) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, INACTIVITY_LIMIT_MS / 1000) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &tlsContext) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, this) == CURLE_OK &&
      (!ownTrust || (curl_easy_setopt(e, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
                     curl_easy_setopt(e, CURLOPT_CAPATH, nullptr) == CURLE_OK));
  if (!ok) return false;
  // Blocks until the transfer ends. Other failures, such as a refused connection, count as
  // started; with no XML received, run reports them as NULL_RESPONSE.
  code = curl_easy_perform(e);
  // An address libcurl cannot use is a post that never started.
  return code != CURLE_URL_MALFORMAT && code != CURLE_UNSUPPORTED_PROTOCOL;
}

void HttpRequestManager::HttpRequestThread::run() {
  if (isAlive()) {
    CURLcode code = CURLE_OK;
    // Nothing to post, or nowhere to post it, fails at once rather than leaving the
    // caller to its time-out.
    const bool started = !request.empty() && !address.empty() && post(code);
    // Taken after the transfer, not around it, so that stop never has to wait for the network. The
    // liveness is checked again because the request may have been stopped meanwhile.
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (isAlive()) {
      if (!started) {
        std::printf("%s\n", NULL_RESPONSE);
        std::fflush(stdout);
        listener->error(NULL_RESPONSE, context);
      } else if (overLimit) {
        listener->error(MBasicString("Reply larger than the limit of ") +
                            MBasicString(std::to_string(replyLimit).c_str()) + " bytes",
                        context);
      } else {
        // Text before the XML declaration is dropped: for a reply of 50 bytes with "<?xml" at
        // index 3, the listener gets the 47 bytes from there on.
        const size_t start = reply.find("<?xml");
        if (start == std::string::npos) {
          listener->error(NULL_RESPONSE, context);
        } else {
          listener->result(MBasicString(reply.data() + start, 0, static_cast<unsigned int>(reply.size() - start)),
                           context);
        }
      }
    }
  }
  cleanup();
}

void HttpRequestManager::HttpRequestThread::cleanup() {
  {
    // removeRecord takes m_listLock while this lock is held, which fixes the order of the two. If
    // deleteRequest or the destructor took the record first, it finds nothing and that does no
    // harm.
    std::lock_guard<std::recursive_mutex> hold(lock);
    // A stopped request is out of the list already.
    if (isAlive()) manager->removeRecord(this);
  }
  reply.clear();
  trust.reset();
  // Has to be the last use of the manager: once the count reaches zero, a waiting destructor may
  // return.
  manager->workerDone();
  // The manager may be gone from here on.
}

namespace {

// Called from the initialiser lists, so a null listener is refused before the manager is counted
// anywhere.
ResponseListener* checked(ResponseListener* listener) {
  if (listener == nullptr) throw OperationFailedException("A request manager needs a listener");
  return listener;
}

std::string schemeAddress(const char* scheme, const MBasicString& host, const MBasicString& port) {
  return std::string(scheme) + "://" + host.c_str() + ":" + port.c_str() + HttpRequestManager::REPO_PATH;
}

std::string urlAddress(const MBasicString& url) {
  std::string address(url.c_str(), url.length());
  const size_t scheme = address.find("http://");
  if (scheme != std::string::npos && address.find('/', scheme + 7) == std::string::npos) {
    address += HttpRequestManager::REPO_PATH;
  }
  return address;
}

}  // namespace

HttpRequestManager::HttpRequestManager(const MBasicString& host, const MBasicString& port, ResponseListener* listener)
    : m_listener(checked(listener)), m_address(schemeAddress("http", host, port)) {
  initHTProfile();
}

HttpRequestManager::HttpRequestManager(const MBasicString& url, ResponseListener* listener)
    : m_listener(checked(listener)), m_address(urlAddress(url)) {
  initHTProfile();
}

// Leaves initHTProfile to the derived class, which calls it once its own set-up has succeeded.
HttpRequestManager::HttpRequestManager(const char* scheme, const MBasicString& host, const MBasicString& port,
                                       ResponseListener* listener)
    : m_listener(checked(listener)), m_address(schemeAddress(scheme, host, port)) {}

void HttpRequestManager::initHTProfile() {
  std::lock_guard<std::mutex> hold(g_profileMutex);
  // The flag is set after success, so a failed set-up is tried again by the next manager. A throw
  // here also leaves the count and m_inProfile untouched, and the destructor then has nothing to
  // take back.
  if (!g_libraryReady) {
    const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) {
      throw OperationFailedException(MBasicString("Unable to set up the HTTP library: ") + curl_easy_strerror(code));
    }
    g_libraryReady = true;
  }
  ++g_profileCount;
  m_inProfile = true;
}

int HttpRequestManager::getProfileCount() {
  std::lock_guard<std::mutex> hold(g_profileMutex);
  return g_profileCount;
}

// Must not run on a worker's thread, for instance from a listener callback: it would wait for that
// very worker to finish.
HttpRequestManager::~HttpRequestManager() {
  std::list<std::shared_ptr<HttpRequestThread>> outstanding;
  {
    std::lock_guard<std::mutex> hold(m_listLock);
    // The records are moved out so that stop runs without m_listLock. A worker in cleanup holds
    // its record's lock and wants m_listLock, and stopping under m_listLock would deadlock with
    // it.
    outstanding.swap(m_requests);
  }
  for (const std::shared_ptr<HttpRequestThread>& record : outstanding) record->stop();
  {
    std::unique_lock<std::mutex> hold(m_listLock);
    // Stopped transfers end at their next progress call. The predicate also covers workers that
    // finished before the wait began.
    m_workersGone.wait(hold, [this] { return m_workers == 0; });
  }
  if (m_inProfile) {
    std::lock_guard<std::mutex> hold(g_profileMutex);
    --g_profileCount;
  }
}

void HttpRequestManager::setReplyLimit(size_t bytes) { m_replyLimit = bytes; }

void HttpRequestManager::sendRequest(const MBasicString& request, int context) {
  std::shared_ptr<HttpRequestThread> record = std::make_shared<HttpRequestThread>(request, context, this);
  // The record is listed and the worker counted before the thread exists. A quick worker could
  // otherwise finish first, leaving its record in the list for good and taking the count below
  // zero.
  addRequest(record);
  {
    std::lock_guard<std::mutex> hold(m_listLock);
    ++m_workers;
  }
  std::unique_ptr<std::shared_ptr<HttpRequestThread>> holder(new std::shared_ptr<HttpRequestThread>(record));
  // The worker hands the reply over as a pooled string, beside the caller's thread.
  MFixedMemoryPool::lockSharedPools();
  if (NvkBasicThread::create(&HttpRequestThread::runThread, holder.get()) != NvkBasicThread::invalidId) {
    holder.release();  // the worker owns it now
  } else {
    // The request never runs; the caller's own time-out ends its wait.
    std::printf("MEMORY FULL.  UNABLE TO CREATE THREAD\n");
    std::fflush(stdout);
    // Undoes the listing and the count by hand, since no worker will; otherwise the destructor
    // would wait for ever.
    removeRecord(record.get());
    workerDone();
  }
}

// Contexts need not be unique: of two requests with context 5, the one sent first is stopped. An
// unknown context is ignored.
void HttpRequestManager::interrupt(int context) {
  std::shared_ptr<HttpRequestThread> record = takeFirst(context);
  if (record) record->stop();
}

// Forgets the record without stopping it: the transfer goes on and its outcome still reaches the
// listener, but interrupt can no longer find it.
void HttpRequestManager::deleteRequest(int context) { takeFirst(context); }

void HttpRequestManager::addRequest(const std::shared_ptr<HttpRequestThread>& record) {
  std::lock_guard<std::mutex> hold(m_listLock);
  m_requests.push_back(record);
}

std::shared_ptr<HttpRequestManager::HttpRequestThread> HttpRequestManager::takeFirst(int context) {
  std::lock_guard<std::mutex> hold(m_listLock);
  for (auto it = m_requests.begin(); it != m_requests.end(); ++it) {
    if ((*it)->getContext() == context) {
      // The copy keeps the record alive after the erase, so the caller can stop it once the list
      // lock is free.
      std::shared_ptr<HttpRequestThread> record = *it;
      m_requests.erase(it);
      return record;
    }
  }
  return nullptr;
}

// Matches by address, not by context, because another request may carry the same context.
bool HttpRequestManager::removeRecord(const HttpRequestThread* record) {
  std::lock_guard<std::mutex> hold(m_listLock);
  for (auto it = m_requests.begin(); it != m_requests.end(); ++it) {
    if (it->get() == record) {
      m_requests.erase(it);
      return true;
    }
  }
  return false;
}

void HttpRequestManager::workerDone() {
  std::lock_guard<std::mutex> hold(m_listLock);
  --m_workers;
  // Notified under the lock: the destructor cannot wake, return and destroy the
  // condition before this call is over.
  m_workersGone.notify_all();
}
