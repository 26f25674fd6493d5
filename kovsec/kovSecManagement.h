// Administration of security policy instances, access-control lists, resources and
// users. The requests are the proxy's; the data side holds the context, the principal
// and the hierarchical flag.
#ifndef KOVSEC_KOVSECMANAGEMENT_H
#define KOVSEC_KOVSECMANAGEMENT_H

#include "kovsec/kovSecBaseObject.h"

class kovSecACL;
class kovSecCallback;
class kovSecResource;
class PrivContext;
class PrivPrincipal;

// The method names match operation texts that kovSecComm compares, such as "setACL" and
// "renameResource"; a request sent under another spelling would miss its branch there.
class kovSecManagement : public kovSecBaseObject {
 public:
  virtual unsigned char setHierarchical(unsigned char flag) = 0;
  virtual unsigned char getHierarchical() const = 0;
  virtual kovSecStatus initSecurityPolicyInstance(const char* instance, const char* userDirectory, int unused) = 0;
  virtual kovSecStatus deleteSecurityPolicyInstance(const char* instance) = 0;
  virtual kovSecStatus renameSecurityPolicyInstance(const char* oldName, const char* newName) = 0;
  virtual kovSecStatus setACL(char* instance, kovSecResource* resource, kovSecACL* acl, kovSecCallback* callback) = 0;
  virtual kovSecStatus setACLFromParent(char* instance, kovSecResource* resource, kovSecCallback* callback) = 0;
  virtual kovSecStatus getACL(char* instance, kovSecResource* resource, unsigned char recurse,
                              kovSecCallback* callback) = 0;
  virtual kovSecStatus deleteResource(char* instance, const char* object, unsigned char recurse,
                                      kovSecCallback* callback) = 0;
  virtual kovSecStatus renameResource(char* instance, const char* object, const char* newObject, unsigned char recurse,
                                      kovSecCallback* callback) = 0;
  virtual kovSecStatus getAllResources(char* instance, kovSecCallback* callback) = 0;
  virtual kovSecStatus getAllUsers(char* instance, kovSecCallback* callback) = 0;
  virtual kovSecStatus getAllUserDirs(char* instance, kovSecCallback* callback) = 0;
  virtual kovSecStatus getHTTPSessionVars(kovSecCallback* callback) = 0;
};

// Implements the hierarchical flag and the shared references only. The requests stay pure virtual,
// so a derived class must supply them before an object can be made.
class PrivManagement : public kovSecManagement {
 public:
  // Takes one reference to each.
  PrivManagement(PrivContext* context, PrivPrincipal* principal);
  ~PrivManagement() override;

  // Returns the value just stored, not the previous one.
  unsigned char setHierarchical(unsigned char flag) override { return hierarchical = flag; }
  unsigned char getHierarchical() const override { return hierarchical; }
  // A fixed answer unless a derived class overrides it. The value in an "init" reply goes to the
  // decoder's `noop` argument and is not stored here.
  virtual int getSetACLFromParentNOOP() const { return 1; }
  // Borrowed: the management object keeps its reference.
  PrivContext* getContext() const { return context; }

 protected:
  // The destructor releases what these two point to, so a derived class that changes either must
  // move the reference along with it.
  PrivContext* context;
  PrivPrincipal* principal;

 private:
  // A member-wise copy would share both pointers without taking references, and the two
  // destructors would then release them twice.
  PrivManagement(const PrivManagement&) = delete;
  PrivManagement& operator=(const PrivManagement&) = delete;

  // Starts at zero, so management requests leave out "hierarchyDelimiters" until a non-zero value
  // is set.
  unsigned char hierarchical;
};

#endif
