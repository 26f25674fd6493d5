// The interface of every writer: produces a Target from a Source. Holds no data.
#ifndef MESSAGE_MSERIALIZER_H
#define MESSAGE_MSERIALIZER_H

template <class Target, class Source>
class MSerializer {
 public:
  virtual ~MSerializer() {}
  // A hook no writer needs so far.
  virtual void registerSerializer() {}
  virtual void serialize(Source source, Target& target) = 0;
  virtual bool isSerializable(Source source) const = 0;
};

#endif
