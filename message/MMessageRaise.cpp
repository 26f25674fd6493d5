#include "message/MMessageRaise.h"

#include "KovUtil/MRaise.h"

MException MJoinedException(const char* code, const MBasicString& tail, const char* file,
                            unsigned long line) {
  const MException base = MCatalogueException(code, MBasicString(), file, line);
  MBasicString text = base.getDescription(0);
  text += tail;
  return MException(base.getErrorCode(), base.getRole(), base.getCategory(), text,
                    base.getFileName(), base.getLine());
}
