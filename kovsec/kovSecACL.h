// Plain result holders that the decoding of management replies fills: an access-control
// list and the information of an HTTP session.
#ifndef KOVSEC_KOVSECACL_H
#define KOVSEC_KOVSECACL_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "kovsec/kovSecBaseObject.h"

class kovSecGroup;
class kovSecPrincipal;

class kovSecACL : public kovSecBaseObject {
 public:
  kovSecACL() {}
  // Releases every member once.
  ~kovSecACL() override;

  MList<kovSecPrincipal*> principals;  // one reference held per member
  MList<kovSecGroup*> groups;          // one reference held per member

 private:
  kovSecACL(const kovSecACL&) = delete;
  kovSecACL& operator=(const kovSecACL&) = delete;
};

class kovSecSessionInfo : public kovSecBaseObject {
 public:
  kovSecSessionInfo() {}
  // The texts were made for the list: they go with it.
  ~kovSecSessionInfo() override;

  MList<MBasicString*> sessionVariables;  // owned texts

 private:
  kovSecSessionInfo(const kovSecSessionInfo&) = delete;
  kovSecSessionInfo& operator=(const kovSecSessionInfo&) = delete;
};

#endif
