// The interface of every reader: produces a Result from an Input. Holds no data.
//
// The data readers use it over message trees, the configuration readers over property
// sources.
#ifndef MESSAGE_MDESERIALIZER_H
#define MESSAGE_MDESERIALIZER_H

#include "KovUtil/MMap.h"

template <class Result, class Input>
class MDeserializer {
 public:
  virtual ~MDeserializer() {}
  // The new result belongs to the caller.
  virtual Result deserialize(Input input) = 0;
  virtual bool isDeserializable(Input input) const = 0;
  // Category to category; null for a reader that keeps no category list.
  virtual const MMap<unsigned int, unsigned int>* getSupportedCategories() const { return nullptr; }
};

#endif
