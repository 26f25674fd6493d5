/*
 * Ties the context and the principal to the management object's lifetime: construction takes a
 * reference to each and destruction gives both back.
 */
#include "kovsec/kovSecManagement.h"

#include "kovsec/PrivContext.h"
#include "kovsec/PrivPrincipal.h"

PrivManagement::PrivManagement(PrivContext* context, PrivPrincipal* principal)
    : context(context), principal(principal), hierarchical(0) {
  kovSecBaseObject::reference(context);
  kovSecBaseObject::reference(principal);
}

PrivManagement::~PrivManagement() {
  kovSecBaseObject::release(principal);
  kovSecBaseObject::release(context);
}
