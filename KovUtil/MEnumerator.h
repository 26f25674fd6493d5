// The enumerator interface of the library's containers: heap objects handed out by a
// container and deleted by the caller.
#ifndef KOVUTIL_MENUMERATOR_H
#define KOVUTIL_MENUMERATOR_H

template <class K, class V>
class MEnumerator {
 public:
  virtual ~MEnumerator() {}
  // True with the next key and value copied into the caller's variables; false at the end.
  virtual bool next(K& key, V& value) = 0;
};

#endif
