// A thread's few spare objects of one kind, kept from the objects it dropped for the next
// ones it makes: emptied bus messages, a tracking record, the strings of a prefix list.
// Library-internal.
//
// Up to `Most` spares are kept; the last one kept is the first one taken. The pool itself
// is plain thread data (nothing to construct, nothing to destroy), so that an object
// dropped late in the thread's end, after the pool gave its spares up, still finds it:
// the spares are destroyed by a release made on the thread's first use of the pool, and
// from then on the pool is gone and keeps nothing. `Tag` tells pools of one kind apart.
#ifndef MESSAGE_MTHREADSPARES_H
#define MESSAGE_MTHREADSPARES_H

#include <new>
#include <type_traits>
#include <utility>

template <class T, unsigned int Most, class Tag = T>
class MThreadSpares {
  static_assert(Most > 0, "a pool keeps at least one spare");
  static_assert(std::is_nothrow_move_constructible<T>::value, "spares move without a failure");

 public:
  // This thread's pool.
  static MThreadSpares& mine() noexcept {
    MThreadSpares& pool = t_mine;
    if (!pool.m_arranged) arrangeRelease();
    return pool;
  }

  bool empty() const noexcept { return m_count == 0; }
  // Whether keep would take one more.
  bool hasRoom() const noexcept { return !m_gone && m_count < Most; }
  // The spare take would give, still held; null when there is none.
  T* top() noexcept { return m_count != 0 ? slot(m_count - 1) : nullptr; }
  // The spare kept last, no longer held. Only when the pool is not empty.
  T take() noexcept {
    T taken(std::move(*top()));
    drop();
    return taken;
  }
  // Destroys the spare kept last (one the caller may have moved from). Only when the
  // pool is not empty.
  void drop() noexcept { slot(--m_count)->~T(); }
  // Moves `value` into the pool when it has room; false, with `value` untouched, when not.
  bool keep(T& value) noexcept {
    if (!hasRoom()) return false;
    new (m_storage + m_count * sizeof(T)) T(std::move(value));
    ++m_count;
    return true;
  }

 private:
  struct Release {
    ~Release() { t_mine.release(); }
  };
  // Made once per thread, on its first use of the pool: the release of a thread_local
  // object with a destructor is only ever arranged where the object is first used.
  [[gnu::noinline]] static void arrangeRelease() noexcept {
    thread_local Release release;
    (void)&release;
    t_mine.m_arranged = true;
  }
  // Gone first, so that what the spares' ends drop is not kept again.
  void release() noexcept {
    m_gone = true;
    while (m_count != 0) slot(--m_count)->~T();
  }
  T* slot(unsigned int index) noexcept { return std::launder(reinterpret_cast<T*>(m_storage + index * sizeof(T))); }

  alignas(T) unsigned char m_storage[Most * sizeof(T)];
  unsigned int m_count;
  bool m_arranged;  // the release at the thread's end is arranged
  bool m_gone;

  static thread_local MThreadSpares t_mine;
};

template <class T, unsigned int Most, class Tag>
thread_local MThreadSpares<T, Most, Tag> MThreadSpares<T, Most, Tag>::t_mine;

#endif
