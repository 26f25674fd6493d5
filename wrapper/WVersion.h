// Version and banner texts of the wrapper, read from the version data that the wrapper
// program defines.
#ifndef WRAPPER_WVERSION_H
#define WRAPPER_WVERSION_H

class WVersion {
public:
  virtual ~WVersion();
  virtual const char* getDescription() const;
  virtual const char* getVersion() const;
  virtual int getMajorVersion() const;
  virtual int getMinorVersion() const;
  virtual int getPatchVersion() const;
  virtual const char* getLabel() const;

  static const char* getBanner();
  static const char* getWrapper_Description();
  static const char* getWrapper_Version();
};

#endif
