// Interfaces of a connection to, and a session with, an application host, for variants
// that reach one. The library declares them and never calls them.
#ifndef APP_MHOSTCONNECTION_H
#define APP_MHOSTCONNECTION_H

class MProperties;

class MHostConnection {
 public:
  // The properties stay the caller's.
  explicit MHostConnection(MProperties* properties) : m_pProperties(properties) {}
  virtual ~MHostConnection() {}
  virtual const char* getClassName() const { return "MHostConnection"; }
  virtual void connect() = 0;
  virtual void disconnect() = 0;
  virtual bool isConnected() const = 0;

 protected:
  MProperties* m_pProperties;  // not owned
};

class MHostSession {
 public:
  // The properties stay the caller's.
  explicit MHostSession(MProperties* properties) : m_pProperties(properties) {}
  virtual ~MHostSession() {}
  virtual void begin() = 0;
  virtual void end() = 0;
  virtual bool isActive() const = 0;
  virtual const char* getClassName() const { return "MHostSession"; }

 protected:
  MProperties* m_pProperties;  // not owned
};

#endif
