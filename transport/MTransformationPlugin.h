// Message-transformation plug-ins: objects from a shared library loaded at run time that
// may rewrite a message tree on its way out (before it is packed) and on its way in
// (after it is unpacked, before any listener sees it). They are components, found by name.
//
// The chain (plugin_transform) runs the listed plug-ins in list order outbound and in
// reverse order inbound, stamps the tree with each plug-in it passed and answers 1 when
// the tree may go on, 0 when it is to be stopped or dropped. A plug-in library exports
// "CreateTransformationPlugin" with C linkage:
//   MException* CreateTransformationPlugin(MApp*, const MBasicString& name, MTransformationPlugin**)
// storing a new plug-in and answering null, or answering a heap MException.
#ifndef TRANSPORT_MTRANSFORMATIONPLUGIN_H
#define TRANSPORT_MTRANSFORMATIONPLUGIN_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "app/MComponent.h"

class MComponentRegistry;
class MException;
class MTree;

class MTransformationPlugin : public MComponent {
 public:
  static const char* const s_pcClassName;  // "MTransformationPlugin"

  // Registers under `name` in the application's registry; its errors pass through.
  MTransformationPlugin(MApp* app, const MBasicString& name, const MBasicString& identifier);
  // Leaves the registry; the library stays open.
  ~MTransformationPlugin() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MComponent::instanceOf(name); }
  // "shared library: " and the library it came from.
  MBasicString getDescription() const override { return MBasicString("shared library: ") + m_dllFile; }

  // False stops the send.
  virtual bool transformOutbound(const MBasicString& endpoint, MTree& tree) = 0;
  // False drops the message; an MException raised here becomes an advisory.
  virtual bool transformInbound(const MBasicString& endpoint, MTree& tree) = 0;
  virtual MBasicString getPluginIdentifier() const { return m_identifier; }

  void setDllFile(const MBasicString& file) { m_dllFile = file; }
  MBasicString getDllFile() const { return m_dllFile; }
  void setDllHandle(void* handle) { m_pDllHandle = handle; }
  void* getDllHandle() const { return m_pDllHandle; }

  static MTransformationPlugin* downCast(MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<MTransformationPlugin*>(component)
                                                                         : nullptr;
  }
  static const MTransformationPlugin* downCast(const MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName)
               ? static_cast<const MTransformationPlugin*>(component)
               : nullptr;
  }

 private:
  MBasicString m_dllFile;     // the library name, without "lib" and ".so"
  MBasicString m_identifier;
  void* m_pDllHandle;         // not closed here
};

// The direction of a pass: outbound 1, anything else inbound.
const unsigned char M_TP_OUTBOUND = 1;
const unsigned char M_TP_INBOUND = 0;

extern "C" {
// Opens "lib" + library + ".so" (no other name) and creates the plug-in through its entry
// point. Null on success, else a heap MException the caller owns.
MException* loadTPPlugin(MApp* app, const MBasicString& library, const MBasicString& pluginName,
                         MTransformationPlugin** plugin);
// Deletes the plug-in, then closes its library. Null on success and for null.
MException* unloadTPPlugin(MTransformationPlugin* plugin);
// Runs the chain `plugins` (null: the registry's list) over the tree for the endpoint.
int plugin_transform(MComponentRegistry* registry, const MBasicString& endpoint, MList<MBasicString>* plugins,
                     MTree& tree, unsigned char direction);
}

// The endpoint name the plug-ins see: "^<n>^<name>" of a registered component <name>
// shows as <name>, anything else as it is.
MBasicString getTPluginEndpointName(const MBasicString& name, const MComponentRegistry* registry);
// Records in the tree's properties that the plug-in passed it for the endpoint.
void putPluginstamp(MTree& tree, MBasicString& pluginName, MBasicString& endpoint, unsigned char direction);

#endif
