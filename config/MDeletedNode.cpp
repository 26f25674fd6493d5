/*
 * Stores what it is given and destroys the association with the record, so code that puts the
 * association back must first null the field.
 */
#include "config/MDeletedNode.h"

#include "repo/KovRepoAssoc.h"

MDeletedNode::MDeletedNode(const MBasicString& path_, const MBasicString& objPath_, KovRepoAssoc* assoc_,
                           const MBasicString& key_, const MBasicString& assocPath_)
    : path(path_), objPath(objPath_), assoc(assoc_), key(key_), assocPath(assocPath_) {}

MDeletedNode::~MDeletedNode() { KovRepoAssoc::destroy(assoc); }
