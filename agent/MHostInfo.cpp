/*
 * Keeps an owned list of name and value rows that describe an application. The constructor creates
 * three rows, and the setters go through setHostInfo, which overwrites the row with the same name
 * or appends a new one. Copies duplicate the rows but share the application pointer, which is not
 * deleted here.
 */
#include "agent/MHostInfo.h"

#include "KovUtil/MStrUtil.h"
#include "app/MApp.h"
#include "app/MAppProperties.h"

#include <memory>

namespace {

const char kNameRow[] = "Application Name";
const char kInstanceRow[] = "Application Instance";
const char kStateRow[] = "Application State";

}  // namespace

MHostInfo::MHostInfo(MApp* app) : m_pRows(new MList<hostData*>()), m_pApp(app) {
  try {
    MBasicString name;
    MBasicString configUrl;
    // A null app, or one without properties, still gets all three rows, with empty values.
    const MAppProperties* properties = app != nullptr ? app->getAppProperties() : nullptr;
    if (properties != nullptr) {
      properties->get(MAppProperties::APPNAME, name);
      if (properties->get(MAppProperties::CONFIGURL, configUrl)) configUrl = MStrUtil::getShortName(configUrl);
    }
    setHostInfo(kNameRow, name);
    setHostInfo(kInstanceRow, configUrl);
    setHostInfo(kStateRow, MBasicString());
  } catch (...) {
    // The destructor does not run when a constructor throws, so the rows are freed here.
    destroy(m_pRows);
    throw;
  }
}

MHostInfo::MHostInfo(const MHostInfo& other) : m_pRows(copyRows(*other.m_pRows)), m_pApp(other.m_pApp) {}

MHostInfo& MHostInfo::operator=(const MHostInfo& other) {
  if (&other == this) return *this;
  // Copied before the old rows are destroyed, so a throw while copying leaves this object
  // unchanged.
  MList<hostData*>* rows = copyRows(*other.m_pRows);
  destroy(m_pRows);
  m_pRows = rows;
  m_pApp = other.m_pApp;
  return *this;
}

MHostInfo::~MHostInfo() { destroy(m_pRows); }

MList<hostData*>* MHostInfo::copyRows(const MList<hostData*>& rows) {
  std::unique_ptr<MList<hostData*>, void (*)(MList<hostData*>*)> copy(new MList<hostData*>(), &MHostInfo::destroy);
  for (hostData* row : rows) {
    std::unique_ptr<hostData> cell(new hostData(*row));
    // cell keeps the row until append has returned, so a throwing append does not leak it.
    copy->append(cell.get());
    cell.release();
  }
  return copy.release();
}

void MHostInfo::destroy(MList<hostData*>* rows) {
  if (rows == nullptr) return;
  for (hostData* row : *rows) delete row;
  delete rows;
}

void MHostInfo::setHostInfo(const MBasicString& name, const MBasicString& value) {
  for (hostData* row : *m_pRows) {
    if (row->m_name == name) {
      row->m_value = value;
      return;
    }
  }
  std::unique_ptr<hostData> row(new hostData(name, value));
  m_pRows->append(row.get());
  row.release();
}

void MHostInfo::setAppName(MBasicString& name) { setHostInfo(kNameRow, name); }

void MHostInfo::setAppInstance(MBasicString& instance) { setHostInfo(kInstanceRow, instance); }

void MHostInfo::setAppState(MUserApplicationState state) {
  static const char* const kStates[] = {"INITIALIZING", "RUNNING", "STOPPING", "STOPPED"};
  // A state outside the range leaves the row as it was. The subtraction gives
  // M_USER_APP_INITIALIZING index 0, so kStates must follow the enumeration's order.
  if (state < M_USER_APP_INITIALIZING || state > M_USER_APP_STOPPED) return;
  setHostInfo(kStateRow, kStates[state - M_USER_APP_INITIALIZING]);
}
