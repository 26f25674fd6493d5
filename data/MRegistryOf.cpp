/*
 * Hands out an application's class registry, or throws with the caller's module and line when the
 * application is null.
 */
#include "data/MRegistryOf.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"

MClassRegistry* registryOf(MApp* app, const char* module, unsigned long line) {
  if (app == nullptr) throw MCatalogueException(M_ERR_USAGE_NULL_PARAMETER, "MApp instance", module, line);
  return app->getClassRegistry();
}
