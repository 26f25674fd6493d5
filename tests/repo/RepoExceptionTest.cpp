/*
 * Checks the repository exceptions from four sides: the message, text form and class name each one
 * reports, the identity of the class name constants, the catch clause a thrown one reaches, and
 * what a copy keeps. The first test builds the exceptions as locals and reads them through base
 * references in a table. caughtBy() throws its argument and answers the name of the handler that
 * took it. The tests share only the constants kName and T and can run in any order.
 */
#include "repo/RepoException.h"

#include "RepoTestUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const MGlobalName kName(MBasicString("kovcr://inst/a/b"));
// The same path as kName, as plain text. The expected strings are built from T and the exceptions
// from kName, so the two must change together.
const std::string T = "kovcr://inst/a/b";


// One exception and what it must report. The member e is a reference to the base, so the calls go
// through the virtual methods of the real type and nothing is sliced off by a copy.
struct Row {
  const char* what;
  const RepoException& e;
  std::string message;
  std::string text;
  std::string className;
};

TEST(RepoExceptionTest, MessagesTextFormsAndClassNames) {
  const RepoException plain("m");
  const RepoNodeException node(kName, "m");
  const NodeExistsException exists(kName);
  const NodeNotFoundException notFound(kName);
  // The user comes first, then the node. Both end up in the message, and each is also read back on
  // its own after the loop.
  const NodeLockedException locked("joe", kName);
  const NodeRefNotFoundException ref(kName);
  const NotAllowedException notAllowed("m");
  const NotAllowedOnRemoteRefException remote("m");
  const OperationFailedException failed("m");
  const RepoSecurityException security("x");
  const RepoSecurityNotAuthorizeException notAuthorized("x");
  const RepoSecurityAuthenticationExpiredException expired("m");
  const ClientResetException reset("m");
  const RepoTimeoutException timeout(30000);
  const VariableNotFoundException variable("DOMAIN");
  // The text form is not simply class name and message. RepoNodeException prints under
  // "RepoException" although getClass() answers its own name. The types with a node line put their
  // name and the node before the whole text of the base. RepoSecurityException and
  // RepoSecurityNotAuthorizeException print the bare message and answer "RepoException" as their
  // class.
  const Row rows[] = {
      {"RepoException", plain, "m", "RepoException\nm", "RepoException"},
      {"RepoNodeException", node, "m", "RepoException\nm", "RepoNodeException"},
      {"NodeExistsException", exists, "node already exists",
       "NodeExistsException\nNode = " + T + "\nRepoException\nnode already exists", "NodeExistsException"},
      {"NodeNotFoundException", notFound, "node does not exist",
       "NodeNotFoundException\nNode = " + T + "\nRepoException\nnode does not exist", "NodeNotFoundException"},
      {"NodeLockedException", locked, T + " node is locked by user joe",
       "NodeLockedException\nNode = " + T + "\nRepoException\n" + T + " node is locked by user joe",
       "NodeLockedException"},
      {"NodeRefNotFoundException", ref, "invalid reference to nonexistent node " + T,
       "NodeRefNotFoundException\nNodeRef = " + T + "\nRepoException\ninvalid reference to nonexistent node " + T,
       "NodeRefNotFoundException"},
      {"NotAllowedException", notAllowed, "m", "NotAllowedException\nm", "NotAllowedException"},
      {"NotAllowedOnRemoteRefException", remote, "m", "NotAllowedOnRemoteRefException\nm",
       "NotAllowedOnRemoteRefException"},
      {"OperationFailedException", failed, "m", "OperationFailedException\nm", "OperationFailedException"},
      {"RepoSecurityException", security, "x", "x", "RepoException"},
      {"RepoSecurityNotAuthorizeException", notAuthorized, "x", "x", "RepoException"},
      {"RepoSecurityAuthenticationExpiredException", expired, "m", "RepoSecurityAuthenticationExpiredException\nm",
       "RepoSecurityAuthenticationExpiredException"},
      {"ClientResetException", reset, "m", "ClientResetException\nm", "ClientResetException"},
      {"RepoTimeoutException", timeout, "Server not responding within 30000 milliseconds",
       "RepoTimeoutException\nServer not responding within 30000 milliseconds", "RepoTimeoutException"},
      {"VariableNotFoundException", variable, "Substitution Variable DOMAIN not defined",
       "VariableNotFoundException\nSubstitution Variable DOMAIN not defined", "VariableNotFoundException"},
  };
  for (const Row& row : rows) {
    // The expectations do not stop the loop, so the trace is what tells which row a failure
    // belongs to.
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.message, str(row.e.getMessage()));
    EXPECT_EQ(row.text, str(row.e.toString()));
    EXPECT_EQ(row.className, str(row.e.getClass()));
  }
  EXPECT_EQ("joe", str(locked.getLocker()));
  EXPECT_TRUE(locked.getNodeName() == kName);
  EXPECT_EQ(T, str(exists.getNodeName().toString(false)));
}

TEST(RepoExceptionTest, StaticClassNamesAreTheConstantsGetClassAnswers) {
  // Addresses are compared, not texts: getClass() must answer a reference to the very constant
  // that getClassName() gives, so an equal copy would fail. The temporary exception lives until
  // the end of the whole expression.
  EXPECT_EQ(&RepoException::getClassName(), &RepoException("m").getClass());
  EXPECT_EQ(&NodeExistsException::getClassName(), &NodeExistsException(kName).getClass());
  EXPECT_EQ(&NodeLockedException::getClassName(), &NodeLockedException("u", kName).getClass());
  EXPECT_EQ(&NodeNotFoundException::getClassName(), &NodeNotFoundException(kName).getClass());
  EXPECT_EQ(&NotAllowedException::getClassName(), &NotAllowedException("m").getClass());
  EXPECT_EQ(&OperationFailedException::getClassName(), &OperationFailedException("m").getClass());
  EXPECT_EQ(&RepoSecurityAuthenticationExpiredException::getClassName(),
            &RepoSecurityAuthenticationExpiredException("m").getClass());
}

// Which handler a thrown exception reaches, as the family's bases decide.
template <class Thrown>
std::string caughtBy(const Thrown& e) {
  try {
    // Throws a copy of the static type Thrown. As the template deduces the concrete type, nothing
    // is sliced and the handlers see the real class. They are tried in order, so the base
    // RepoException has to stay behind its derived types.
    throw e;
  } catch (const RepoSecurityException&) {
    return "RepoSecurityException";
  } catch (const NotAllowedException&) {
    return "NotAllowedException";
  } catch (const RepoNodeException&) {
    return "RepoNodeException";
  } catch (const RepoException&) {
    return "RepoException";
  } catch (...) {
    return "other";
  }
}

TEST(RepoExceptionTest, CatchClausesFollowTheFamily) {
  EXPECT_EQ("RepoSecurityException", caughtBy(RepoSecurityNotAuthorizeException("x")));
  // Despite its name this one is no RepoSecurityException: it passes that handler and lands at the
  // base.
  EXPECT_EQ("RepoException", caughtBy(RepoSecurityAuthenticationExpiredException("x")));
  EXPECT_EQ("NotAllowedException", caughtBy(NotAllowedOnRemoteRefException("x")));
  EXPECT_EQ("RepoNodeException", caughtBy(NodeLockedException("u", kName)));
  EXPECT_EQ("RepoNodeException", caughtBy(NodeRefNotFoundException(kName)));
  // These four pass the three narrower handlers and are caught only as the base.
  for (const std::string& got : {caughtBy(OperationFailedException("x")), caughtBy(ClientResetException("x")),
                                 caughtBy(RepoTimeoutException(1)), caughtBy(VariableNotFoundException("v"))}) {
    EXPECT_EQ("RepoException", got);
  }
  // The family is not an MException, nor a standard exception.
  try {
    // The std::exception handler stands first, so it would take the exception if the family ever
    // gained that base.
    throw RepoException("x");
  } catch (const std::exception&) {
    ADD_FAILURE() << "caught as std::exception";
  } catch (const RepoException& e) {
    EXPECT_EQ("x", str(e.getMessage()));
  }
}

TEST(RepoExceptionTest, CopiesKeepEveryField) {
  NodeLockedException original("joe", kName);
  // A throw by value copies too, so a field lost here would also be missing in a handler.
  NodeLockedException copy(original);
  EXPECT_EQ(str(original.toString()), str(copy.toString()));
  EXPECT_EQ("joe", str(copy.getLocker()));
  EXPECT_TRUE(copy.getNodeName() == kName);
}

}  // namespace
