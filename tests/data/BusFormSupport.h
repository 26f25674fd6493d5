// The bus data form as the registry's writer and reader, for the tests that also run
// their round trips through the real form rather than a stand-in.
#ifndef TESTS_DATA_BUSFORMSUPPORT_H
#define TESTS_DATA_BUSFORMSUPPORT_H

#include "message/MDataQvDeserializer.h"
#include "message/MDataQvSerializer.h"
#include "metadata/MClassRegistry.h"

#include <gtest/gtest.h>

#include <string>

namespace bus_form {

// Which pair a parameterised form test runs through.
enum Form { kStash, kBus };

inline std::string formName(const ::testing::TestParamInfo<Form>& info) {
  return info.param == kStash ? "StashForm" : "BusForm";
}

inline void useBusForm(MClassRegistry* registry) {
  MDataQvSerializer writer;
  MDataQvDeserializer reader;
  registry->setDefaultDataQvSerializer(&writer);
  registry->setDefaultDataQvDeserializer(&reader);
}

}  // namespace bus_form

#endif
