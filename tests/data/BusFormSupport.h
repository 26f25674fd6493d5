// The bus and XML data forms as the registry's writers and readers, for the tests that
// also run their round trips through the real forms rather than a stand-in.
#ifndef TESTS_DATA_BUSFORMSUPPORT_H
#define TESTS_DATA_BUSFORMSUPPORT_H

#include "message/MDataQvDeserializer.h"
#include "message/MDataQvSerializer.h"
#include "message/MDataXmlDeserializer.h"
#include "message/MDataXmlSerializer.h"
#include "message/MMessageFormat.h"
#include "metadata/MClassRegistry.h"

#include <gtest/gtest.h>

#include <string>

namespace bus_form {

// Which pair a parameterised form test runs through.
enum Form { kStash, kBus, kXml };

inline std::string formName(const ::testing::TestParamInfo<Form>& info) {
  return info.param == kStash ? "StashForm" : info.param == kBus ? "BusForm" : "XmlForm";
}

// The formats a form's values are written in: without and with the envelope's stamp for
// the bus pair (and its stand-in), the bus XML format for the XML pair.
inline MMessageFormat plainFormat(Form form) {
  return form == kXml ? M_XMLQV_MESSAGE_FORMAT : M_QV_MESSAGE_FORMAT;
}
inline MMessageFormat envelopeFormat(Form form) {
  return form == kXml ? M_XMLQV_MESSAGE_FORMAT : M_YXQV_MESSAGE_FORMAT;
}

inline void useBusForm(MClassRegistry* registry) {
  MDataQvSerializer writer;
  MDataQvDeserializer reader;
  registry->setDefaultDataQvSerializer(&writer);
  registry->setDefaultDataQvDeserializer(&reader);
}

// The XML pair, and the registry writing its values in the XML format by default.
inline void useXmlForm(MClassRegistry* registry) {
  MDataXmlSerializer writer;
  MDataXmlDeserializer reader;
  registry->setDefaultDataXmlSerializer(&writer);
  registry->setDefaultDataXmlDeserializer(&reader);
  registry->setMessageFormat(M_XMLQV_MESSAGE_FORMAT);
}

// The real pair of `form`; the stand-in is the test's own business.
inline void useForm(Form form, MClassRegistry* registry) {
  if (form == kBus) useBusForm(registry);
  if (form == kXml) useXmlForm(registry);
}

}  // namespace bus_form

#endif
