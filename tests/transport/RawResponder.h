// A bus peer below the kit for the request tests: it listens on a subject on a transport
// of its own, with its own dispatcher thread, keeps the send and reply subjects of every
// message it gets, and answers each request with the message its answer function makes
// (none: it only listens).
#ifndef TESTS_TRANSPORT_RAWRESPONDER_H
#define TESTS_TRANSPORT_RAWRESPONDER_H

#include "KovUtil/MQvMsgOwner.h"
#include "kovqv.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pubsubtest {

class RawResponder {
 public:
  // The answer to a request; an empty owner sends nothing.
  typedef std::function<MQvMsgOwner(const kovqvMsg* request)> Answer;

  // The request itself, sent back unchanged: an enveloped request comes back as the same tree.
  static MQvMsgOwner echo(const kovqvMsg* request) {
    MQvMsgOwner copy;
    copyQvMsg(request, copy);
    return copy;
  }

  RawResponder(const std::string& subject, Answer answer, const char* daemon = "inproc")
      : m_answer(std::move(answer)) {
    kovqv_Open();
    kovqvTransport_Create(&m_transport, nullptr, nullptr, daemon);
    kovqvQueue_Create(&m_queue);
    kovqvEvent_CreateListener(&m_event, m_queue, onMessage, m_transport, subject.c_str(), this);
    kovqvDispatcher_CreateEx(&m_dispatcher, m_queue, -1.0);
  }
  ~RawResponder() {
    kovqvEvent_DestroyEx(m_event, nullptr);
    kovqvDispatcher_Destroy(m_dispatcher);
    kovqvQueue_DestroyEx(m_queue, nullptr, nullptr);
    kovqvTransport_Destroy(m_transport);
    kovqv_Close();
  }
  RawResponder(const RawResponder&) = delete;
  RawResponder& operator=(const RawResponder&) = delete;

  // The reply subject of each message received, in order ("" for none).
  std::vector<std::string> replySubjects() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_replySubjects;
  }
  size_t received() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_replySubjects.size();
  }
  // Waits until `count` messages came, up to five seconds; whether they did.
  bool await(size_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (received() < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  static void onMessage(kovqvEvent, kovqvMsg* message, void* closure) {
    RawResponder* self = static_cast<RawResponder*>(closure);
    const char* to = nullptr;
    if (kovqvMsg_GetReplySubject(message, &to) != KOVQV_OK) to = nullptr;
    {
      std::lock_guard<std::mutex> hold(self->m_lock);
      self->m_replySubjects.push_back(to != nullptr ? to : "");
    }
    if (!self->m_answer || to == nullptr || *to == '\0') return;
    MQvMsgOwner reply = self->m_answer(message);
    if (!reply) return;
    kovqvMsg_SetSendSubject(reply.get(), to);
    kovqvTransport_Send(self->m_transport, reply.get());
  }

  Answer m_answer;
  kovqvTransport m_transport = 0;
  kovqvQueue m_queue = 0;
  kovqvEvent m_event = 0;
  kovqvDispatcher m_dispatcher = 0;
  std::mutex m_lock;
  std::vector<std::string> m_replySubjects;
};

}  // namespace pubsubtest

#endif
