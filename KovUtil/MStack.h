// A last-in first-out stack kept in an MList whose tail is the top. The list owns
// copies of the pushed values (for pointers, of the pointers).
#ifndef KOVUTIL_MSTACK_H
#define KOVUTIL_MSTACK_H

#include "KovUtil/MException.h"
#include "KovUtil/MList.h"

template <class T>
class MStack {
 public:
  MStack() {}
  virtual ~MStack() { m_elements.clear(); }

  void push(const T& value) { m_elements.push_back(value); }
  // An empty stack raises "Stack is Empty".
  T& top() {
    if (m_elements.size() == 0) throw MException(MBasicString("Stack is Empty"));
    return m_elements[m_elements.size() - 1];
  }
  // Nothing on an empty stack; read top() first for the value.
  void pop() {
    if (m_elements.size() > 0) m_elements.remove(m_elements.size() - 1);
  }
  bool empty() const { return m_elements.empty(); }
  unsigned int size() const { return m_elements.size(); }

 private:
  MStack(const MStack&) = delete;
  MStack& operator=(const MStack&) = delete;

  MList<T> m_elements;
};

#endif
