/*
 * Defines the static members through which tests steer every FixedDeserializer, clones included.
 */
#include "StructuredTestSupport.h"

const MData* structured_test::FixedDeserializer::value = nullptr;
bool structured_test::FixedDeserializer::accepts = true;
MClassRegistry* structured_test::FixedDeserializer::lastRegistry = nullptr;
