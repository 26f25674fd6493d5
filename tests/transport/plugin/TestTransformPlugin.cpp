// Transformation plug-in libraries for the plug-in tests, one per PLUGIN_MODE: 1 builds
// a plug-in (its identifier "test transform") that adds the field "touched" to every tree
// it passes, 2 answers an error of its own, 4 has no entry point.
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "message/MTree.h"
#include "transport/MTransformationPlugin.h"

namespace {

class TouchingPlugin : public MTransformationPlugin {
 public:
  TouchingPlugin(MApp* app, const MBasicString& name) : MTransformationPlugin(app, name, "test transform") {}
  bool transformOutbound(const MBasicString& endpoint, MTree& tree) override {
    tree.append("touched", endpoint);
    return true;
  }
  bool transformInbound(const MBasicString& endpoint, MTree& tree) override {
    tree.append("touched", endpoint);
    return true;
  }
};

}  // namespace

#if PLUGIN_MODE != 4
extern "C" MException* CreateTransformationPlugin(MApp* app, const MBasicString& name,
                                                  MTransformationPlugin** plugin) {
#if PLUGIN_MODE == 1
  try {
    *plugin = new TouchingPlugin(app, name);
  } catch (const MException& error) {
    return new MException(error);
  }
  return nullptr;
#else
  (void)app;
  (void)name;
  (void)plugin;
  return new MException(MCatalogueException(M_ERR_USAGE_NULL_PARAMETER, "from the plug-in", "TestTransformPlugin", 1));
#endif
}
#endif
