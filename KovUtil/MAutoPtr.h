// The scope owner of one heap object: deletes it when the scope ends, also when an
// exception leaves the scope. There is exactly one owner, so it cannot be copied.
#ifndef KOVUTIL_MAUTOPTR_H
#define KOVUTIL_MAUTOPTR_H

template <class T>
class MAutoPtr {
 public:
  explicit MAutoPtr(T* object) : m_pObject(object) {}
  ~MAutoPtr() {
    if (m_pObject != nullptr) delete m_pObject;
    m_pObject = nullptr;
  }

 private:
  MAutoPtr(const MAutoPtr&) = delete;
  MAutoPtr& operator=(const MAutoPtr&) = delete;

  T* m_pObject;
};

#endif
