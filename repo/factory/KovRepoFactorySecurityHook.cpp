// The repository factory authenticates its users against the security service through
// a context made here: the factory cannot name the security layer's context class in its
// header, so it is given the opener when the library loads.
#include "kovsec/kovSecContext.h"
#include "repo/KovRepoFactory.h"

namespace {

int openFactoryContext(kovSecContext** context, kovSecProperties* properties, kovSecCallback* callback) {
  if (context == nullptr) return 7;
  return kovSecContext::create(*context, properties, callback);
}

const struct FactoryContextOpener {
  FactoryContextOpener() { KovRepoFactory::setSecurityContextOpener(openFactoryContext); }
} installed;

}  // namespace
