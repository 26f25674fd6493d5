// Adapter code in a shared library of its own, loaded by name at start-up. The library
// exports, with C linkage, "CreateNewPlugin" (MApp*, MPlugin**) returning MException*:
// it constructs its MPlugin subclass (which registers it under a name of its choosing),
// stores it and returns null, or returns a heap MException and stores nothing.
//
// The component registry unloads every plug-in when it goes (unloadPlugin: the plug-in
// is deleted while its library is still open, then the library is closed).
#ifndef APP_MPLUGIN_H
#define APP_MPLUGIN_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MEnumerator.h"
#include "KovUtil/MMap.h"
#include "app/MComponent.h"

class MException;

class MPlugin : public MComponent {
 public:
  static const char* const s_pcClassName;  // "MPlugin"

  // Registers the plug-in under `name` in the application's registry; the registry's
  // errors pass through.
  MPlugin(MApp* app, const MBasicString& name);
  // Forgets the library handle without closing it.
  ~MPlugin() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MComponent::instanceOf(name); }
  // "dll:" and the name the library was loaded by.
  MBasicString getDescription() const override { return MBasicString("dll:") + m_dllFile; }

  virtual void start(const MBasicString& name) = 0;
  virtual void shutdown() = 0;
  // The value, or the empty text for an absent key.
  virtual MBasicString getProperty(const MBasicString& key) const;
  // False, with `value` emptied, for an absent key.
  virtual bool getProperty(const MBasicString& key, MBasicString& value) const;
  virtual int getPropertyCount() const;
  virtual int numProperties() const;
  // Over (key, value); the caller deletes it.
  virtual MEnumerator<MBasicString, MBasicString>* newPropertyEnumerator() const;
  // Inserts or replaces.
  virtual bool setProperty(const MBasicString& key, const MBasicString& value);

  MBasicString getDllFile() const { return m_dllFile; }
  void setDllFile(const MBasicString& file) { m_dllFile = file; }
  void* getDllHandle() const { return m_pDllHandle; }
  void setDllHandle(void* handle) { m_pDllHandle = handle; }

  static MPlugin* downCast(MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<MPlugin*>(component) : nullptr;
  }
  static const MPlugin* downCast(const MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<const MPlugin*>(component)
                                                                         : nullptr;
  }

 protected:
  MBasicString m_pluginName;  // the component name, for the subclass

 private:
  MBasicString m_dllFile;
  MMap<MBasicString, MBasicString>* m_pProperties;  // owned
  void* m_pDllHandle;                               // not closed here
};

extern "C" {
// Opens "lib" + name + ".so", else the name itself, creates the plug-in through
// "CreateNewPlugin" and records the library in it. Null on success, else a heap
// MException the caller owns (M_ERR_PLUGIN_NOT_LOADED, M_ERR_PLUGIN_NO_SYMBOL, or the
// entry point's own error).
MException* loadPlugin(MApp* app, const MBasicString& name, MPlugin** plugin);
// Deletes the plug-in, then closes its library. Null on success and for null, else a
// heap M_ERR_PLUGIN_NOT_UNLOADED.
MException* unloadPlugin(MPlugin* plugin);
}

#endif
