// The one owner of an object that a C library made and must destroy itself (a bus or
// JMS message): it destroys the object when it goes, also when an exception leaves the
// scope. A raw pointer becomes owned only through adopt(), so every hand-over of
// ownership is visible where it happens; release() hands it on again.
#ifndef KOVUTIL_MOWNEDHANDLE_H
#define KOVUTIL_MOWNEDHANDLE_H

#include <type_traits>
#include <utility>

// `Destroy` is a function object that destroys a T and answers the library's status;
// a value-initialised status is success.
template <class T, class Destroy>
class MOwnedHandle {
 public:
  using Status = std::invoke_result_t<Destroy, T*>;

  MOwnedHandle() noexcept = default;
  ~MOwnedHandle() { reset(); }
  MOwnedHandle(MOwnedHandle&& other) noexcept : m_pObject(other.release()) {}
  MOwnedHandle& operator=(MOwnedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      m_pObject = other.release();
    }
    return *this;
  }
  MOwnedHandle(const MOwnedHandle&) = delete;
  MOwnedHandle& operator=(const MOwnedHandle&) = delete;

  // Takes ownership of `object` (which may be null).
  static MOwnedHandle adopt(T* object) noexcept {
    MOwnedHandle owner;
    owner.m_pObject = object;
    return owner;
  }

  T* get() const noexcept { return m_pObject; }
  explicit operator bool() const noexcept { return m_pObject != nullptr; }
  // Gives up ownership without destroying.
  T* release() noexcept { return std::exchange(m_pObject, nullptr); }
  // Destroys the object held, if any, and holds nothing; answers the library's status.
  Status reset() noexcept {
    T* object = release();
    return object != nullptr ? Destroy()(object) : Status{};
  }

 private:
  T* m_pObject = nullptr;
};

#endif
