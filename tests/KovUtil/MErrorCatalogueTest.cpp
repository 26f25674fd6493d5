// The whole error catalogue, row by row, against what the message bundle answers.
//
// kCatalogue is the catalogue as documented, one table line per row, kept in its
// documented layout on purpose: it is parsed here rather than shared with the
// library's own table, so a slip in either shows up as a mismatch.
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MLanguageAbstraction.h"
#include "KovUtil/MMessageBundle.h"
#include "KovUtil/MRaise.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Code | constant | category | group | text. The group of 0061 is the one chosen for
// the invalid-attribute-value rows of the configuration (0003).
const char* const kCatalogue[] = {
    R"~(| 0040 | `M_ERR_METADATA_DESERIALIZATION_ERROR` | "Serializer" | 0010 | "Deserialization of metadata failed." |)~",
    R"~(| 0041 | `M_ERR_CANNOT_FIND_PREFIX` | "Serializer" | 0011 | "Deserialization failed to find prefix in Idx list." |)~",
    R"~(| 0042 | `M_ERR_CONFIG_REPOSITORY_CONNECTION` | "Database" | 0008 | "Connection to KOV CR failed." |)~",
    R"~(| 0043 | `M_ERR_CONFIG_REPOSITORY_GET_DOCUMENT` | "Database" | 0008 | "Get document from KOV CR failed." |)~",
    R"~(| 0044 | `M_ERR_CONFIG_REPOSITORY_CREATE_DOCUMENT` | "Database" | 0008 | "Creating document on KOV CR failed." |)~",
    R"~(| 0045 | `M_ERR_CONFIG_REPOSITORY_UPDATE_DOCUMENT` | "Database" | 0008 | "Update existing document to KOV CR failed." |)~",
    R"~(| 0046 | `M_ERR_CONFIG_REPOSITORY_COMMIT` | "Database" | 0046 | "Commit to repository failed." |)~",
    R"~(| 0047 | `M_ERR_CONFIG_REPOSITORY_ROLLBACK` | "Database" | 0047 | "Rollback from repository failed." |)~",
    R"~(| 0048 | `M_ERR_CONFIG_REPOSITORY_GENERAL` | "Database" | 0048 | "Repository Exception :" |)~",
    R"~(| 0049 | `M_ERR_CONFIG_REPOSITORY_CONNECTION_UNAVAILABLE` | "Database" | 0049 | "Repository connection is not available." |)~",
    R"~(| 0050 | `M_ERR_CONFIG_MISSING_DOC_NAME_TAG` | "Configuration" | 0007 | "Specified document name (XML top element) not found in the configuration." |)~",
    R"~(| 0051 | `M_ERR_CONFIG_MISSING_VREK_SESSION_INFORMATION` | "Configuration" | 0006 | "Configuration is missing the session information for vrek micro agent:" |)~",
    R"~(| 0052 | `M_ERR_CONFIG_MISSING_MANDATORY_ATTRIBUTE` | "Configuration" | 0006 | "The configuration does not specify the mandatory attribute:" |)~",
    R"~(| 0053 | `M_ERR_CONFIG_NO_DEFAULT_SESSION` | "Configuration" | 0006 | "The configuration does not specify a default session." |)~",
    R"~(| 0054 | `M_ERR_CONFIG_UNKNOWN_DEFAULT_SESSION` | "Configuration" | 0003 | "The configuration file does not specify a correct default session:" |)~",
    R"~(| 0055 | `M_ERR_CONFIG_INVALID_STDIO` | "Configuration" | 0003 | "The value for this attribute must be stderr or stdout:" |)~",
    R"~(| 0056 | `M_ERR_CONFIG_ATTRIBUTE_VALUE_LESS_THAN_1` | "Configuration" | 0003 | "The value for this attribute cannot be less than 1:" |)~",
    R"~(| 0057 | `M_ERR_CONFIG_INVALID_FOR_ONEWAY_OPERATION` | "Configuration" | 0003 | "Invalid attribute value for oneway operation:" |)~",
    R"~(| 0058 | `M_ERR_CONFIG_MISSING_XML_FILE` | "Configuration" | 0006 | "The configuration file does not specify the XML file name." |)~",
    R"~(| 0059 | `M_ERR_CONFIG_DUPLICATE_VREK_MICRO_AGENT` | "Configuration" | 0002 | "The configuration file contains a duplicate vrek micro agent named:" |)~",
    R"~(| 0060 | `M_ERR_CONFIG_DUPLICATE_VREK_METHOD` | "Configuration" | 0002 | "The configuration file contains a duplicate method named:" |)~",
    R"~(| 0061 | `M_ERR_CONFIG_INCORRECT_VREK_PARAMETER_TYPE` | "Configuration" | 0003 | "Valid values for vrek parameter type attribute are "boolean", "integer", "real"" |)~",
    R"~(| 0062 | `M_ERR_CONFIG_INCORRECT_ATTRIBUTE_CLASS` | "Configuration" | 0003 | "Please see the document for valid class values for attributes. The configuration file contains an invalid type :" |)~",
    R"~(| 0063 | `M_ERR_CONFIG_INCORRECT_ROOT_ELEMENT_NAME` | "Configuration" | 0001 | "Configuration/Schema root object name is incorrect:" |)~",
    R"~(| 0064 | `M_ERR_CONFIG_REPOSITORY_PATH` | "Database" | 0064 | "Repository Path" |)~",
    R"~(| 0065 | `M_ERR_XML_PARSING_ERROR` | "Xml" | 0038 | "Error while parsing:" |)~",
    R"~(| 0066 | `M_ERR_XML_ELEMENT_NOT_FOUND` | "Xml" | 0038 | "The requested element was not found." |)~",
    R"~(| 0067 | `M_ERR_XML_UNSUPPORTED` | "Xml" | 0038 | "Call made to unsupported method:" |)~",
    R"~(| 0068 | `M_ERR_XML_UNREADABLE_FILE` | "Xml" | 0038 | "Unused - An undefined error occured while attempting to process a file as an XML document." |)~",
    R"~(| 0069 | `M_ERR_XML_FILE_OPEN` | "Xml" | 0038 | "Unable to open the specified XML file for processing." |)~",
    R"~(| 0070 | `M_ERR_XML_EMPTY_FILE` | "Xml" | 0038 | "Unused - The specified XML file contains no data" |)~",
    R"~(| 0071 | `M_ERR_XML_INITIALIZATION` | "Xml" | 0038 | "Error initializing" |)~",
    R"~(| 0073 | `M_ERR_QV` | "KovQvComm" | 0016 | "QV Error:" |)~",
    R"~(| 0075 | `M_ERR_QVTX` | "KovQvComm" | 0017 | " QVTX Error:" |)~",
    R"~(| 0076 | `M_ERR_QVTX_NOT_PERMITTED` | "KovQvComm" | 0017 | "This operation is not permitted on QVTX :" |)~",
    R"~(| 0077 | `M_ERR_QVTX_FUNCTION_SYMBOL_NOT_LOADED` | "KovQvComm" | 0017 | "Could not load the function from QVTX Dll :" |)~",
    R"~(| 0078 | `M_ERR_QVTX_DLL_NOT_LOADED` | "KovQvComm" | 0017 | "This operation is not permitted on QVTX :" |)~",
    R"~(| 0079 | `M_ERR_USAGE_NULL_PARAMETER` | "Metadata" | 0014 | "NULL parameter passed:" |)~",
    R"~(| 0080 | `M_ERR_USAGE_DUPLICATE_SINK_OBJECT` | "Component" | 0031 | "A sink with the specified name already exists:" |)~",
    R"~(| 0081 | `M_ERR_USAGE_DUPLICATE_COMPONENT_OBJECT` | "Component" | 0031 | "A component object with the specified name already exists:" |)~",
    R"~(| 0082 | `M_ERR_USAGE_DUPLICATE_CLASS_DESCRIPTION_OBJECT` | "Metadata" | 0031 | "A class description with the specified name already exists:" |)~",
    R"~(| 0083 | `M_ERR_USAGE_UNSPECIFIED_PARAMETER` | "Metadata" | 0013 | "Unspecified parameter:" |)~",
    R"~(| 0084 | `M_ERR_USAGE_VREK_METHOD_DESCRIPTION_UNSPECIFIED` | "Configuration" | 0032 | "No description was specified for the following vrek method in the configuration file:" |)~",
    R"~(| 0085 | `M_ERR_USAGE_VREK_PARAMETER_BAD_DATA_TYPE` | "Configuration" | 0013 | "Unsupported data type passed for MVrekParameter" |)~",
    R"~(| 0086 | `M_ERR_USAGE_DUPLICATE_OPERATION` | "Rpc" | 0032 | "Rpc Operation already has an implementation:" |)~",
    R"~(| 0087 | `M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE` | "Metadata" | 0032 | "Class description not available for:" |)~",
    R"~(| 0088 | `M_ERR_USAGE_MISSING_CLASS_ATTRIBUTE` | "Metadata" | 0015 | "The Attribute is not defined in this class:" |)~",
    R"~(| 0089 | `M_ERR_USAGE_CLASS_DESCRIPTION_ATTRIBUTE_TYPE_MISMATCH` | "Metadata" | 0015 | "The specified attribute type does not match with type in class description" |)~",
    R"~(| 0090 | `M_ERR_USAGE_MISSING_CLASS_RELATION` | "Metadata" | 0015 | "Class does not have relation. Class:" |)~",
    R"~(| 0091 | `M_ERR_USAGE_UNSUPPORTED_TRANSPORT_PROTOCOL` | "KovQvComm" | 0013 | "The specified transport protocol is not supported" |)~",
    R"~(| 0092 | `M_ERR_USAGE_QVCM_NOT_ENABLED` | "KovQvComm" | 0032 | "The session is not enabled for certified messages (M_QVCM)" |)~",
    R"~(| 0093 | `M_ERR_USAGE_QVCMQ_NOT_ENABLED` | "KovQvComm" | 0032 | "The session is not enabled for distributed queues (M_QVCMQ) :" |)~",
    R"~(| 0094 | `M_ERR_USAGE_QVTX_NOT_ENABLED` | "KovQvComm" | 0032 | "The session is not enabled for Transactions (M_QVTX) :" |)~",
    R"~(| 0095 | `M_ERR_USAGE_NOT_A_SESSION` | "Component" | 0032 | "The session name given does not refer to a session component:" |)~",
    R"~(| 0096 | `M_ERR_USAGE_NOT_A_VREK_MICRO_AGENT` | "Component" | 0032 | "No vrek micro agent by the given name exists:" |)~",
    R"~(| 0097 | `M_ERR_USAGE_CLASS_RELATION_NO_KEY_VALUE` | "Metadata" | 0015 | "Value not provided for key attribute:" |)~",
    R"~(| 0098 | `M_ERR_USAGE_CLASS_RELATION_KEY_NOT_EQUAL` | "Metadata" | 0015 | "Key attribute does not match reference:" |)~",
    R"~(| 0099 | `M_ERR_USAGE_CLASS_RELATION_KEY_DEF_MISMATCH` | "Metadata" | 0015 | "Key list mismatch on both endpoints:" |)~",
    R"~(| 0100 | `M_ERR_USAGE_UNSUPPORTED_CONSTRUCTOR` | "Utility" | 0030 | "Constructor is not supported with this version: " |)~",
    R"~(| 0101 | `M_ERR_USAGE_UNSUPPORTED_OPERATION` | "Rpc" | 0030 | "This usage of the operation is not supported with this version: " |)~",
    R"~(| 0102 | `M_ERR_USAGE_DEPRECATED` | "Utility" | 0030 | "Deprecated call not allowed in context: " |)~",
    R"~(| 0103 | `M_ERR_USAGE_CLASS_DESCRIPTION_VALIDATION_FAILED` | "Metadata" | 0032 | "The MData sub-class failed the validation as per class description" |)~",
    R"~(| 0104 | `M_ERR_USAGE_BUSINESS_DOCUMENT_NOT_DEFINED` | "Configuration" | 0015 | "Config info for baseBusinessDocument is not found in the repository" |)~",
    R"~(| 0105 | `M_ERR_USAGE_ADVISORY_DOCUMENT_NOT_DEFINED` | "Configuration" | 0015 | "Config info for baseAdvisoryDocument is not found in the repository" |)~",
    R"~(| 0106 | `M_ERR_USAGE_SEQUENCE_FOR_BUSINESS_DOCUMENT_NOT_DEFINED` | "Configuration" | 0015 | "Config info for sequence for business document is not found in the repository" |)~",
    R"~(| 0107 | `M_ERR_USAGE_INVALID_FOR_ONEWAY_OPERATION` | "Rpc" | 0032 | "Invalid method call for Oneway operation:" |)~",
    R"~(| 0108 | `M_ERR_USAGE_INVALID_FOR_TWOWAY_OPERATION` | "Rpc" | 0032 | "Invalid method call for Twoway operation:" |)~",
    R"~(| 0109 | `M_ERR_USAGE_OPERATION_PENDING` | "Rpc" | 0032 | "Operation already pending for request:" |)~",
    R"~(| 0110 | `M_ERR_USAGE_OPERATION_DESCRIPTION_NOT_AVAILABLE` | "Rpc" | 0032 | "Operation description not available:" |)~",
    R"~(| 0111 | `M_ERR_INTERNAL_ADDING_COMPONENT` | "Component" | 0025 | "An internal error occurred while adding an object to the components set" |)~",
    R"~(| 0112 | `M_ERR_INTERNAL_REPLY_PUBLISHER_CREATION_FAILED` | "Component" | 0025 | "Exception while creating the reply publisher" |)~",
    R"~(| 0113 | `M_ERR_INTERNAL_MISSING_VREK_MICRO_AGENT` | "Component" | 0025 | "Could not locate vrek micro agent:" |)~",
    R"~(| 0114 | `M_ERR_INTERNAL_UNEXPECTED_DATA_TYPE` | "Metadata" | 0025 | "Unexpected data type:" |)~",
    R"~(| 0115 | `M_ERR_INTERNAL_UNEXPECTED` | "Utility" | 0025 | "Unexpected Error:" |)~",
    R"~(| 0116 | `M_ERR_TIMER_BAD_INTERVAL` | "Component" | 0013 | "The timer interval value cannot be less than 1" |)~",
    R"~(| 0117 | `M_ERR_TIMER_DOUBLE_ACTIVATION` | "Component" | 0185 | "Obsolete - An attempt to activate the timer was made while the timer is already active" |)~",
    R"~(| 0118 | `M_ERR_TRACE_SINK_FILE_OPEN_ERROR` | "Component" | 0013 | "Failed to open sink file:" |)~",
    R"~(| 0119 | `M_ERR_TRACE_SINK_FILE_SIZE_CHECK_ERROR` | "Component" | 0026 | "Error in checking size of sink file" |)~",
    R"~(| 0120 | `M_ERR_TRACE_SINK_FILE_WRITE_ERROR` | "Component" | 0027 | "Error when writing to the sink file" |)~",
    R"~(| 0121 | `M_ERR_WIRE_PROTOCOL_PACKING_ERROR` | "Marshaller" | 0022 | "Packing error:" |)~",
    R"~(| 0122 | `M_ERR_WIRE_PROTOCOL_UNPACKING_ERROR` | "Marshaller" | 0023 | "Unpacking error:" |)~",
    R"~(| 0123 | `M_ERR_DATA_EMPTY_NODE_PARAMETER` | "Marshaller" | 0013 | "Empty node supplied as parameter" |)~",
    R"~(| 0124 | `M_ERR_DATA_BAD_QVMSG_TYPE` | "Marshaller" | 0028 | "Bad QVMSG type" |)~",
    R"~(| 0125 | `M_ERR_DATA_BAD_VALUE` | "Marshaller" | 0013 | "The parameter value supplied is invalid:" |)~",
    R"~(| 0126 | `M_ERR_DATA_BAD_TYPE` | "Marshaller" | 0012 | "Incorrect data type used:" |)~",
    R"~(| 0127 | `M_ERR_DATA_BAD_SIZE` | "Marshaller" | 0012 | "The size passed is incorrect for this primitive type" |)~",
    R"~(| 0128 | `M_ERR_UNICODE_CONVERSION` | "Unicode" | 0039 | "Unicode conversion failure :" |)~",
    R"~(| 0129 | `M_ERR_UNICODE_BAD_UTF_16BE` | "Unicode" | 0039 | "Failed to convert type to UTF-16BE -" |)~",
    R"~(| 0130 | `M_ERR_UNICODE_CONVERSION_TO_UNICODE` | "Unicode" | 0039 | "Failed to convert source string into Unicode  " |)~",
    R"~(| 0131 | `M_ERR_OPERATION_BADREPLY_UNEXPECTED` | "Rpc" | 0018 | "Unexpected reply received:" |)~",
    R"~(| 0132 | `M_ERR_OPERATION_UNEXPECTED` | "Rpc" | 0025 | "Unexpected Operation error:" |)~",
    R"~(| 0133 | `M_ERR_OPERATION_NO_ONEWAY_IMPL` | "Rpc" | 0025 | "No oneway operation implementation for:" |)~",
    R"~(| 0134 | `M_ERR_OPERATION_NO_TWOWAY_IMPL` | "Rpc" | 0025 | "No twoway operation implementation for:" |)~",
    R"~(| 0135 | `M_ERR_OPERATION_IMPL_ERROR` | "Rpc" | 0020 | "An error was raised by the server:" |)~",
    R"~(| 0136 | `M_ERR_OPERATION_TIMEOUT` | "Rpc" | 0021 | "Rpc invocation timeout" |)~",
    R"~(| 0137 | `M_ERR_OPERATION_PROXY_NOT_FOUND` | "Rpc" | 0025 | "No proxy found for Operation:" |)~",
    R"~(| 0138 | `M_ERR_PLUGIN_NOT_LOADED` | "Component" | 0037 | "Unable to load plugin dll:" |)~",
    R"~(| 0139 | `M_ERR_PLUGIN_NOT_UNLOADED` | "Component" | 0037 | "Unable to unload plugin dll:" |)~",
    R"~(| 0140 | `M_ERR_PLUGIN_NO_SYMBOL` | "Component" | 0037 | "Unable to get symbol CreateNewPlugin from dll:" |)~",
    R"~(| 0141 | `M_ERR_PLUGIN_NO_SUCH_PLUGIN` | "Component" | 0037 | "No plugin loaded for:" |)~",
    R"~(| 0142 | `M_ERR_STRING_CANNOT_INITIALIZE` | "Utility" | 0033 | "Cannot initialize string, offset is beyond end of source string" |)~",
    R"~(| 0143 | `M_ERR_LIST` | "Utility" | 0034 | "MList unexpected error." |)~",
    R"~(| 0144 | `M_ERR_LIST_RANGE` | "Utility" | 0034 | "MList range error." |)~",
    R"~(| 0145 | `M_ERR_VECTOR_RANGE` | "Utility" | 0035 | "MVector range error." |)~",
    R"~(| 0146 | `M_ERR_XML_PARSE` | "Xml" | 0038 | "Xml Parsing error in file: %1%2: %3" |)~",
    R"~(| 0147 | `M_WARN_XML_PARSE` | "Xml" | 0038 | "Xml Parsing error in file: %1%2: %3" |)~",
    R"~(| 0148 | `M_ERR_NO_VALID_MPROPERTIES` | "Configuration" | 0008 | "Unable to retrieve default MProperties for creation of components :" |)~",
    R"~(| 0149 | `M_ERR_USAGE_UNSUPPORTED_TRANSPORT` | "Component" | 0013 | "The specified transport is not supported by the calling method." |)~",
    R"~(| 0150 | `M_ERR_USAGE_INVALID_CONN_FACTORY` | "Component" | 0013 | "The specified connection factory is not valid: ." |)~",
    R"~(| 0151 | `M_ERR_JMS` | "JmsComm" | 0151 | "JMS Error:" |)~",
    R"~(| 0152 | `M_ERR_USAGE_INVALID_DESTINATION_TYPE` | "Component" | 0013 | "The specified destination type is not valid." |)~",
    R"~(| 0153 | `M_ERR_USAGE_INVALID_ENDPOINTSPEC` | "Component" | 0013 | "Invalid MEndpointSpec: " |)~",
    R"~(| 0154 | `M_ERR_USAGE_INVALID_COMMANDLINE` | "Component" | 0013 | "Invalid system command line: " |)~",
    R"~(| 0155 | `M_ERR_USAGE_INVALID_MESSAGEFORMAT` | "Component" | 0013 | "Invalid message format, valid values (M_QV_MESSAGE_FORMAT,M_YXQV_MESSAGE_FORMAT,M_XMLJMS_MESSAGE_FORMAT,M_XMLQV_MESSAGE_FORMAT) " |)~",
    R"~(| 0156 | `M_ERR_JMS_DLL_NOT_LOADED` | "JmsComm" | 0151 | "Could not open JMS shared library " |)~",
    R"~(| 0157 | `M_ERR_USAGE_INVALID_SESSION_TYPE` | "JmsComm" | 0013 | "The specified session is not a valid JMS Session" |)~",
    R"~(| 0158 | `M_ERR_DISPATCHER` | "Utility" | 0162 | "Error in Dispatcher" |)~",
    R"~(| 0160 | `M_ERR_ADVISORY_LISTENER` | "Component" | 0025 | "Expecting advisory " |)~",
    R"~(| 0200 | (no constant; the literal code) | "System" | 0025 | "Memory allocation failed" |)~",
};

// Rows per group code, as documented; 0003 counts 0061 as well.
const char* const kGroups[] = {
    R"~(| 0001 | `M_ERROR_CONFIG_DTD` | 1 |)~",
    R"~(| 0002 | `M_ERROR_CONFIG_DUPLICATE_ELEMENT` | 2 |)~",
    R"~(| 0003 | `M_ERROR_CONFIG_INVALID_ATTRIBUTE_VALUE` | 6 |)~",
    R"~(| 0004 | `M_ERROR_CONFIG_INVALID_ELEMENT_COMBINATION` | 0 |)~",
    R"~(| 0005 | `M_ERROR_CONFIG_INVALID_ELEMENT_CONSTRUCT` | 0 |)~",
    R"~(| 0006 | `M_ERROR_CONFIG_MISSING_ATTRIBUTE` | 4 |)~",
    R"~(| 0007 | `M_ERROR_CONFIG_MISSING_ELEMENT` | 1 |)~",
    R"~(| 0008 | `M_ERROR_CONFIG_REPOSITORY` | 5 |)~",
    R"~(| 0009 | `M_ERROR_CONFIG_SERIALIZATION` | 0 |)~",
    R"~(| 0010 | `M_ERROR_CONFIG_DESERIALIZATION` | 1 |)~",
    R"~(| 0011 | `M_ERROR_CANNOT_FIND_PREFIX` | 1 |)~",
    R"~(| 0012 | `M_ERROR_DATA_TYPE_MISMATCH` | 2 |)~",
    R"~(| 0013 | `M_ERROR_DATA_INVALID_PARAMETER_VALUE` | 14 |)~",
    R"~(| 0014 | `M_ERROR_DATA_NULL_PARAMETER` | 1 |)~",
    R"~(| 0015 | `M_ERROR_NONSUCCESS` | 9 |)~",
    R"~(| 0016 | `M_ERROR_QV_ERROR` | 1 |)~",
    R"~(| 0017 | `M_ERROR_QVTX_ERROR` | 4 |)~",
    R"~(| 0018 | `M_ERROR_OPERATION_BADREPLY` | 1 |)~",
    R"~(| 0019 | `M_ERROR_OPERATION_BADREQUEST` | 0 |)~",
    R"~(| 0020 | `M_ERROR_OPERATION_IMPL_ERROR` | 1 |)~",
    R"~(| 0021 | `M_ERROR_OPERATION_TIMEOUT` | 1 |)~",
    R"~(| 0022 | `M_ERROR_QV_MSG_APPEND` | 1 |)~",
    R"~(| 0023 | `M_ERROR_QV_MSG_GET` | 1 |)~",
    R"~(| 0024 | `M_ERROR_QV_SESSION_INITIALIZATION_ERROR` | 0 |)~",
    R"~(| 0025 | `M_ERROR_UNEXPECTED` | 11 |)~",
    R"~(| 0026 | `M_ERROR_UNEXPECTED_FILE_SEEK_ERROR` | 1 |)~",
    R"~(| 0027 | `M_ERROR_UNEXPECTED_FILE_WRITE_ERROR` | 1 |)~",
    R"~(| 0028 | `M_ERROR_UNEXPECTED_INVALID_DATA` | 1 |)~",
    R"~(| 0029 | `M_ERROR_UNEXPECTED_OUT_OF_MEMORY` | 0 |)~",
    R"~(| 0030 | `M_ERROR_UNSUPPORTED` | 3 |)~",
    R"~(| 0031 | `M_ERROR_USAGE_DUPLICATE_OBJECT_INSERTION` | 3 |)~",
    R"~(| 0032 | `M_ERROR_USAGE_UNSATISFIED_PRECONDITION` | 13 |)~",
    R"~(| 0033 | `M_ERROR_STRING` | 1 |)~",
    R"~(| 0034 | `M_ERROR_LIST` | 2 |)~",
    R"~(| 0035 | `M_ERROR_VECTOR` | 1 |)~",
    R"~(| 0036 | `M_ERROR_MAP` | 0 |)~",
    R"~(| 0037 | `M_ERROR_PLUGIN` | 4 |)~",
    R"~(| 0038 | `M_ERROR_XML` | 9 |)~",
    R"~(| 0039 | `M_ERROR_UNICODE` | 3 |)~",
    R"~(| 0203 | `M_ERROR_SECURITY` | 0 |)~",
    R"~(| 0151 | `M_ERROR_JMS_ERROR` | 2 |)~",
    R"~(| 0204 | `M_ERROR_PROPERTIES` | 0 |)~",
    R"~(| 0162 | `M_ERROR_DISPATCHER` | 1 |)~",
    R"~(| 0185 | `M_TIMER_ERROR` | 1 |)~",
};

// Every exported code constant by name.
#define CODE(n) {#n, n}
// Maps the spelling of each constant to its value, so the names in the two tables can be looked up
// at run time. The macro takes key and value from one token, and # uses the spelling before macro
// expansion, so a key is the constant's name however it is defined. Two names may share a value:
// ERR_ADVISORY_LISTENER and M_ERR_ADVISORY_LISTENER are both 0160. A constant named in a table but
// absent here fails the tests' count check.
const std::map<std::string, const char*> kConstants = {
    CODE(M_ERR_METADATA_DESERIALIZATION_ERROR),
    CODE(M_ERR_CANNOT_FIND_PREFIX),
    CODE(M_ERR_CONFIG_REPOSITORY_CONNECTION),
    CODE(M_ERR_CONFIG_REPOSITORY_GET_DOCUMENT),
    CODE(M_ERR_CONFIG_REPOSITORY_CREATE_DOCUMENT),
    CODE(M_ERR_CONFIG_REPOSITORY_UPDATE_DOCUMENT),
    CODE(M_ERR_CONFIG_REPOSITORY_COMMIT),
    CODE(M_ERR_CONFIG_REPOSITORY_ROLLBACK),
    CODE(M_ERR_CONFIG_REPOSITORY_GENERAL),
    CODE(M_ERR_CONFIG_REPOSITORY_CONNECTION_UNAVAILABLE),
    CODE(M_ERR_CONFIG_MISSING_DOC_NAME_TAG),
    CODE(M_ERR_CONFIG_MISSING_VREK_SESSION_INFORMATION),
    CODE(M_ERR_CONFIG_MISSING_MANDATORY_ATTRIBUTE),
    CODE(M_ERR_CONFIG_NO_DEFAULT_SESSION),
    CODE(M_ERR_CONFIG_UNKNOWN_DEFAULT_SESSION),
    CODE(M_ERR_CONFIG_INVALID_STDIO),
    CODE(M_ERR_CONFIG_ATTRIBUTE_VALUE_LESS_THAN_1),
    CODE(M_ERR_CONFIG_INVALID_FOR_ONEWAY_OPERATION),
    CODE(M_ERR_CONFIG_MISSING_XML_FILE),
    CODE(M_ERR_CONFIG_DUPLICATE_VREK_MICRO_AGENT),
    CODE(M_ERR_CONFIG_DUPLICATE_VREK_METHOD),
    CODE(M_ERR_CONFIG_INCORRECT_VREK_PARAMETER_TYPE),
    CODE(M_ERR_CONFIG_INCORRECT_ATTRIBUTE_CLASS),
    CODE(M_ERR_CONFIG_INCORRECT_ROOT_ELEMENT_NAME),
    CODE(M_ERR_CONFIG_REPOSITORY_PATH),
    CODE(M_ERR_XML_PARSING_ERROR),
    CODE(M_ERR_XML_ELEMENT_NOT_FOUND),
    CODE(M_ERR_XML_UNSUPPORTED),
    CODE(M_ERR_XML_UNREADABLE_FILE),
    CODE(M_ERR_XML_FILE_OPEN),
    CODE(M_ERR_XML_EMPTY_FILE),
    CODE(M_ERR_XML_INITIALIZATION),
    CODE(M_ERR_QV),
    CODE(M_ERR_QVTX),
    CODE(M_ERR_QVTX_NOT_PERMITTED),
    CODE(M_ERR_QVTX_FUNCTION_SYMBOL_NOT_LOADED),
    CODE(M_ERR_QVTX_DLL_NOT_LOADED),
    CODE(M_ERR_USAGE_NULL_PARAMETER),
    CODE(M_ERR_USAGE_DUPLICATE_SINK_OBJECT),
    CODE(M_ERR_USAGE_DUPLICATE_COMPONENT_OBJECT),
    CODE(M_ERR_USAGE_DUPLICATE_CLASS_DESCRIPTION_OBJECT),
    CODE(M_ERR_USAGE_UNSPECIFIED_PARAMETER),
    CODE(M_ERR_USAGE_VREK_METHOD_DESCRIPTION_UNSPECIFIED),
    CODE(M_ERR_USAGE_VREK_PARAMETER_BAD_DATA_TYPE),
    CODE(M_ERR_USAGE_DUPLICATE_OPERATION),
    CODE(M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE),
    CODE(M_ERR_USAGE_MISSING_CLASS_ATTRIBUTE),
    CODE(M_ERR_USAGE_CLASS_DESCRIPTION_ATTRIBUTE_TYPE_MISMATCH),
    CODE(M_ERR_USAGE_MISSING_CLASS_RELATION),
    CODE(M_ERR_USAGE_UNSUPPORTED_TRANSPORT_PROTOCOL),
    CODE(M_ERR_USAGE_QVCM_NOT_ENABLED),
    CODE(M_ERR_USAGE_QVCMQ_NOT_ENABLED),
    CODE(M_ERR_USAGE_QVTX_NOT_ENABLED),
    CODE(M_ERR_USAGE_NOT_A_SESSION),
    CODE(M_ERR_USAGE_NOT_A_VREK_MICRO_AGENT),
    CODE(M_ERR_USAGE_CLASS_RELATION_NO_KEY_VALUE),
    CODE(M_ERR_USAGE_CLASS_RELATION_KEY_NOT_EQUAL),
    CODE(M_ERR_USAGE_CLASS_RELATION_KEY_DEF_MISMATCH),
    CODE(M_ERR_USAGE_UNSUPPORTED_CONSTRUCTOR),
    CODE(M_ERR_USAGE_UNSUPPORTED_OPERATION),
    CODE(M_ERR_USAGE_DEPRECATED),
    CODE(M_ERR_USAGE_CLASS_DESCRIPTION_VALIDATION_FAILED),
    CODE(M_ERR_USAGE_BUSINESS_DOCUMENT_NOT_DEFINED),
    CODE(M_ERR_USAGE_ADVISORY_DOCUMENT_NOT_DEFINED),
    CODE(M_ERR_USAGE_SEQUENCE_FOR_BUSINESS_DOCUMENT_NOT_DEFINED),
    CODE(M_ERR_USAGE_INVALID_FOR_ONEWAY_OPERATION),
    CODE(M_ERR_USAGE_INVALID_FOR_TWOWAY_OPERATION),
    CODE(M_ERR_USAGE_OPERATION_PENDING),
    CODE(M_ERR_USAGE_OPERATION_DESCRIPTION_NOT_AVAILABLE),
    CODE(M_ERR_INTERNAL_ADDING_COMPONENT),
    CODE(M_ERR_INTERNAL_REPLY_PUBLISHER_CREATION_FAILED),
    CODE(M_ERR_INTERNAL_MISSING_VREK_MICRO_AGENT),
    CODE(M_ERR_INTERNAL_UNEXPECTED_DATA_TYPE),
    CODE(M_ERR_INTERNAL_UNEXPECTED),
    CODE(M_ERR_TIMER_BAD_INTERVAL),
    CODE(M_ERR_TIMER_DOUBLE_ACTIVATION),
    CODE(M_ERR_TRACE_SINK_FILE_OPEN_ERROR),
    CODE(M_ERR_TRACE_SINK_FILE_SIZE_CHECK_ERROR),
    CODE(M_ERR_TRACE_SINK_FILE_WRITE_ERROR),
    CODE(M_ERR_WIRE_PROTOCOL_PACKING_ERROR),
    CODE(M_ERR_WIRE_PROTOCOL_UNPACKING_ERROR),
    CODE(M_ERR_DATA_EMPTY_NODE_PARAMETER),
    CODE(M_ERR_DATA_BAD_QVMSG_TYPE),
    CODE(M_ERR_DATA_BAD_VALUE),
    CODE(M_ERR_DATA_BAD_TYPE),
    CODE(M_ERR_DATA_BAD_SIZE),
    CODE(M_ERR_UNICODE_CONVERSION),
    CODE(M_ERR_UNICODE_BAD_UTF_16BE),
    CODE(M_ERR_UNICODE_CONVERSION_TO_UNICODE),
    CODE(M_ERR_OPERATION_BADREPLY_UNEXPECTED),
    CODE(M_ERR_OPERATION_UNEXPECTED),
    CODE(M_ERR_OPERATION_NO_ONEWAY_IMPL),
    CODE(M_ERR_OPERATION_NO_TWOWAY_IMPL),
    CODE(M_ERR_OPERATION_IMPL_ERROR),
    CODE(M_ERR_OPERATION_TIMEOUT),
    CODE(M_ERR_OPERATION_PROXY_NOT_FOUND),
    CODE(M_ERR_PLUGIN_NOT_LOADED),
    CODE(M_ERR_PLUGIN_NOT_UNLOADED),
    CODE(M_ERR_PLUGIN_NO_SYMBOL),
    CODE(M_ERR_PLUGIN_NO_SUCH_PLUGIN),
    CODE(M_ERR_STRING_CANNOT_INITIALIZE),
    CODE(M_ERR_LIST),
    CODE(M_ERR_LIST_RANGE),
    CODE(M_ERR_VECTOR_RANGE),
    CODE(M_ERR_XML_PARSE),
    CODE(M_WARN_XML_PARSE),
    CODE(M_ERR_NO_VALID_MPROPERTIES),
    CODE(M_ERR_USAGE_UNSUPPORTED_TRANSPORT),
    CODE(M_ERR_USAGE_INVALID_CONN_FACTORY),
    CODE(M_ERR_JMS),
    CODE(M_ERR_USAGE_INVALID_DESTINATION_TYPE),
    CODE(M_ERR_USAGE_INVALID_ENDPOINTSPEC),
    CODE(M_ERR_USAGE_INVALID_COMMANDLINE),
    CODE(M_ERR_USAGE_INVALID_MESSAGEFORMAT),
    CODE(M_ERR_JMS_DLL_NOT_LOADED),
    CODE(M_ERR_USAGE_INVALID_SESSION_TYPE),
    CODE(M_ERR_DISPATCHER),
    CODE(M_ERR_ADVISORY_LISTENER),
    CODE(ERR_ADVISORY_LISTENER),
    CODE(M_ERR_PROPERTIES_FILE_OPEN_ERROR),
    CODE(M_ERR_SECURITY_AUTHENTICATION_FAILURE),
    CODE(M_ERR_OBFUSCATE),
    CODE(M_ERROR_CONFIG_DTD),
    CODE(M_ERROR_CONFIG_DUPLICATE_ELEMENT),
    CODE(M_ERROR_CONFIG_INVALID_ATTRIBUTE_VALUE),
    CODE(M_ERROR_CONFIG_INVALID_ELEMENT_COMBINATION),
    CODE(M_ERROR_CONFIG_INVALID_ELEMENT_CONSTRUCT),
    CODE(M_ERROR_CONFIG_MISSING_ATTRIBUTE),
    CODE(M_ERROR_CONFIG_MISSING_ELEMENT),
    CODE(M_ERROR_CONFIG_REPOSITORY),
    CODE(M_ERROR_CONFIG_SERIALIZATION),
    CODE(M_ERROR_CONFIG_DESERIALIZATION),
    CODE(M_ERROR_CANNOT_FIND_PREFIX),
    CODE(M_ERROR_DATA_TYPE_MISMATCH),
    CODE(M_ERROR_DATA_INVALID_PARAMETER_VALUE),
    CODE(M_ERROR_DATA_NULL_PARAMETER),
    CODE(M_ERROR_NONSUCCESS),
    CODE(M_ERROR_QV_ERROR),
    CODE(M_ERROR_QVTX_ERROR),
    CODE(M_ERROR_OPERATION_BADREPLY),
    CODE(M_ERROR_OPERATION_BADREQUEST),
    CODE(M_ERROR_OPERATION_IMPL_ERROR),
    CODE(M_ERROR_OPERATION_TIMEOUT),
    CODE(M_ERROR_QV_MSG_APPEND),
    CODE(M_ERROR_QV_MSG_GET),
    CODE(M_ERROR_QV_SESSION_INITIALIZATION_ERROR),
    CODE(M_ERROR_UNEXPECTED),
    CODE(M_ERROR_UNEXPECTED_FILE_SEEK_ERROR),
    CODE(M_ERROR_UNEXPECTED_FILE_WRITE_ERROR),
    CODE(M_ERROR_UNEXPECTED_INVALID_DATA),
    CODE(M_ERROR_UNEXPECTED_OUT_OF_MEMORY),
    CODE(M_ERROR_UNSUPPORTED),
    CODE(M_ERROR_USAGE_DUPLICATE_OBJECT_INSERTION),
    CODE(M_ERROR_USAGE_UNSATISFIED_PRECONDITION),
    CODE(M_ERROR_STRING),
    CODE(M_ERROR_LIST),
    CODE(M_ERROR_VECTOR),
    CODE(M_ERROR_MAP),
    CODE(M_ERROR_PLUGIN),
    CODE(M_ERROR_XML),
    CODE(M_ERROR_UNICODE),
    CODE(M_ERROR_JMS_ERROR),
    CODE(M_ERROR_DISPATCHER),
    CODE(M_TIMER_ERROR),
    CODE(M_ERROR_SECURITY),
    CODE(M_ERROR_PROPERTIES),
};
#undef CODE

// One parsed line of kCatalogue, with the table's quotes and backticks removed. Both code and
// group carry the full prefix, so they compare directly with what the library returns.
struct Row {
  std::string code;      // "YXSDKC-" and the four digits
  std::string constant;  // empty for the row without a constant
  std::string category;
  std::string group;
  std::string text;
};

// Splits a table line into its five cells at " | ". In "| 0143 | `M_ERR_LIST` | ..." the first
// separator is at 6, so the cell is the 4 characters from 2, and the next cell starts at 9. A line
// must contain all four separators, with exactly one blank on each side of the bar. Quotes and
// backticks stay on and are removed by the caller.
std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 2;  // after "| "
  for (int i = 0; i < 4; ++i) {
    // The search begins at the current cell, so the separators are found in order, one for each
    // round.
    const size_t bar = line.find(" | ", start);
    out.push_back(line.substr(start, bar - start));
    start = bar + 3;
  }
  // The last cell is cut by the length of the line and not by another search, so a text containing
  // a separator would stay whole. Blanks inside the closing quote survive as well, which matters
  // for texts that end in blanks, such as the one of 0130.
  out.push_back(line.substr(start, line.size() - 2 - start));  // up to the closing " |"
  return out;
}

// Removes one pair of quote characters and leaves inner ones alone: the text of 0061 has quoted
// words of its own and ends in two quotes, of which the last goes. The check is an EXPECT because
// ASSERT needs a function that returns void. The input must not be empty, or substr would throw
// after the failed check.
std::string unquote(const std::string& s, char q) {
  EXPECT_TRUE(s.size() >= 2 && s.front() == q && s.back() == q) << s;
  return s.substr(1, s.size() - 2);
}

// Parses the table on the first call and returns the same rows afterwards, so the reference stays
// valid for the whole run. A malformed line is therefore reported in whichever test asks first,
// and the others go on with the rows as parsed.
const std::vector<Row>& catalogue() {
  static std::vector<Row> rows;
  if (rows.empty()) {
    for (const char* line : kCatalogue) {
      const std::vector<std::string> c = cells(line);
      Row row;
      row.code = "YXSDKC-" + c[0];
      // The row for 0200 has a remark in parentheses where the others have a constant in
      // backticks. The first character decides, and the empty name later tells the tests to skip
      // the lookup.
      row.constant = c[1][0] == '`' ? unquote(c[1], '`') : "";
      row.category = unquote(c[2], '"');
      // The table gives groups as four digits, like codes, so they need the same prefix before any
      // comparison.
      row.group = "YXSDKC-" + c[3];
      row.text = unquote(c[4], '"');
      rows.push_back(row);
    }
  }
  return rows;
}

// Takes each row through the ways a caller can reach it: all elements at once, the message alone,
// the group mapping, and an exception built from the elements. A row changed in the library but
// not in the table, or the other way round, fails under its code.
TEST(ErrorCatalogue, EveryRowAsRegistered) {
  // The codes run from 0040 to 0160 without 0072, 0074 and 0159, which makes 118, and 0200 is the
  // 119th. A new row in the table needs a new number here. It is an ASSERT, so the row checks do
  // not run on an incomplete table.
  ASSERT_EQ(119u, catalogue().size());
  for (const Row& row : catalogue()) {
    // Adds the code to each failure in this round; the expectations below are the same for all
    // rows and would not show which one failed.
    SCOPED_TRACE(row.code);
    MBasicString role, category, text;
    // An ASSERT, because the three outputs are used in the comparisons and in the exception
    // further down.
    ASSERT_TRUE(MMessageBundle::getMessageElements(row.code.c_str(), role, category, text));
    EXPECT_EQ(row.text, text.c_str());
    EXPECT_EQ(row.category, category.c_str());
    // 0147 shares its text with 0146 and differs from it in the role: it is the one warning in the
    // catalogue.
    EXPECT_EQ(row.code == "YXSDKC-0147" ? "warnRole" : "errorRole", std::string(role.c_str()));
    // Asked without an argument, the bundle returns the text as registered. The markers %1, %2 and
    // %3 of 0146 and 0147 stay in it.
    EXPECT_EQ(row.text, MMessageBundle::getMessage(row.code.c_str()).c_str());
    // The mapping leads from a specific code to its group; for 0040 it gives 0010.
    EXPECT_EQ(row.group, MException::getMapping(row.code.c_str()).c_str());
    const MException e(row.code.c_str(), role, category, text);
    // The type of an exception is the group of its code and not the code itself, so a handler can
    // test for a whole family of errors.
    EXPECT_EQ(row.group, e.getType().c_str());
    EXPECT_TRUE(e.isType(row.group.c_str()));
    // The 0200 row has no constant and ends its checks here.
    if (!row.constant.empty()) {
      // Looked up before at() is called, which would throw for an unknown name and hide the
      // reason.
      ASSERT_EQ(1u, kConstants.count(row.constant));
      // Compares the characters. The two pointers come from different places, so comparing
      // addresses would say nothing.
      EXPECT_STREQ(row.code.c_str(), kConstants.at(row.constant));
    }
  }
}

// Checks the group table against the rows counted from the catalogue. Moving a row to another
// group changes two counts, so both lines of kGroups have to be adjusted with it.
TEST(ErrorCatalogue, GroupConstantsAndTheirRowCounts) {
  std::map<std::string, int> counted;
  // A missing key starts at 0, so each group ends with the number of rows that name it.
  for (const Row& row : catalogue()) ++counted[row.group];
  std::set<std::string> groupCodes;
  for (const char* line : kGroups) {
    const std::string text(line);
    // These lines have three cells, one less separator than cells() needs, so they are cut here.
    // In "| 0001 | `M_ERROR_CONFIG_DTD` | 1 |" a is 6; the code is the 4 characters from 2, and
    // the constant lies between a + 3 and b.
    const size_t a = text.find(" | "), b = text.find(" | ", a + 3);
    const std::string code = "YXSDKC-" + text.substr(2, a - 2);
    const std::string constant = unquote(text.substr(a + 3, b - a - 3), '`');
    // stoi stops at the first character that is not part of the number, so the closing " |" needs
    // no removal.
    const int rows = std::stoi(text.substr(b + 3));
    SCOPED_TRACE(constant);
    ASSERT_EQ(1u, kConstants.count(constant));
    EXPECT_STREQ(code.c_str(), kConstants.at(constant));
    // A group that no row names, such as 0004, is created here with 0, which is just what the
    // table lists for it.
    EXPECT_EQ(rows, counted[code]);
    groupCodes.insert(code);
  }
  // The codes 0001 to 0039 and five more: 0151, 0162, 0185, 0203 and 0204. As a set drops repeats,
  // a group listed twice would show as a smaller size.
  EXPECT_EQ(44u, groupCodes.size());
  // Every other group a row names is the row itself.
  for (const Row& row : catalogue()) {
    // This concerns 0046 to 0049 and 0064, which are specific codes and their own group. For any
    // other row, a group missing from kGroups is taken as a mistyped number.
    if (groupCodes.count(row.group) == 0) {
      EXPECT_EQ(row.code, row.group);
    }
  }
}

// Some constants have a code but no text in the catalogue. The bundle and the exception must still
// give usable answers for them, with the code standing in for what is missing.
TEST(ErrorCatalogue, CodesWithoutARow) {
  EXPECT_STREQ("YXSDKC-0161", M_ERR_PROPERTIES_FILE_OPEN_ERROR);
  // The second name for 0160. Unlike the codes below it does have a row, so it is checked for its
  // value alone.
  EXPECT_STREQ("YXSDKC-0160", ERR_ADVISORY_LISTENER);
  std::set<std::string> used;
  for (const auto& named : kConstants) used.insert(named.second);
  // A group code belongs here too: M_ERROR_UNSUPPORTED is 0030, which three rows name as their
  // group but which is no row itself.
  const char* const rowless[] = {M_ERR_PROPERTIES_FILE_OPEN_ERROR, M_ERR_SECURITY_AUTHENTICATION_FAILURE,
                                 M_ERR_OBFUSCATE, M_ERROR_SECURITY, M_ERROR_PROPERTIES, M_ERROR_UNSUPPORTED};
  for (const char* code : rowless) {
    SCOPED_TRACE(code);
    // Seven characters of prefix and four digits make the 11 checked next. Codes of one width keep
    // the comparisons with the table's four digits valid.
    EXPECT_EQ(0, std::strncmp(code, "YXSDKC-", 7));
    EXPECT_EQ(11u, std::strlen(code));
    // An unregistered code is returned as its own message, so a caller has something to show. With
    // an argument the answer is the same: there is no text to put it into, and it is not appended.
    EXPECT_STREQ(code, MMessageBundle::getMessage(code).c_str());
    EXPECT_STREQ(code, MMessageBundle::getMessage(code, "x").c_str());
    // Role and category have no such fallback and are empty, which is how a caller can tell that a
    // code is not registered.
    EXPECT_STREQ("", MMessageBundle::getRole(code).c_str());
    EXPECT_STREQ("", MMessageBundle::getCategory(code).c_str());
    // Without a mapping the type is the code itself.
    EXPECT_STREQ(code, MException(code, "d").getType().c_str());
    // Guards the list above: a code that is later given a row fails here and has to leave it.
    // std::string's comparison makes this one of text.
    for (const Row& row : catalogue()) {
      EXPECT_NE(row.code, code);
    }
  }
  // The chosen numbers are taken by nothing else.
  size_t sharing = 0;
  // Goes through all names and counts those whose value is one of the four. Each of the four
  // counts itself, so a result above 4 means that another constant has taken one of their numbers.
  for (const auto& named : kConstants) {
    if (std::strcmp(named.second, M_ERR_SECURITY_AUTHENTICATION_FAILURE) == 0 ||
        std::strcmp(named.second, M_ERR_OBFUSCATE) == 0 || std::strcmp(named.second, M_ERROR_SECURITY) == 0 ||
        std::strcmp(named.second, M_ERROR_PROPERTIES) == 0)
      ++sharing;
  }
  EXPECT_EQ(4u, sharing);
}

// Initialization may run again at any time and must not undo a row that the program has replaced
// since. addMessage, by contrast, overwrites an existing row. So adding a missing row and
// replacing a present one are different operations.
TEST(ErrorCatalogue, RegisteringAgainChangesNothing) {
  // Called first so that the rows are registered whichever test runs before this one; the
  // replacement then meets an existing row.
  MLanguageAbstraction::initializeErrorMessages();
  MMessageBundle::addMessage("YXSDKC-0125", "warnRole", "Elsewhere", "replaced", "YXSDKC-0013");
  MLanguageAbstraction::initializeErrorMessages();  // must not restore the row: it is registered
  // An EXPECT, so that a failure here does not skip the restoring call below.
  EXPECT_STREQ("replaced", MMessageBundle::getMessage("YXSDKC-0125").c_str());
  // Puts the row back, because the bundle is shared by the whole process and other tests read this
  // text. The values have to match the line for 0125 in kCatalogue; if that line changes, this
  // call must follow.
  MMessageBundle::addMessage("YXSDKC-0125", "errorRole", "Marshaller", "The parameter value supplied is invalid:",
                             "YXSDKC-0013");
  // Shows that the category was restored along with the text, since "Elsewhere" had replaced it.
  EXPECT_STREQ("Marshaller", MMessageBundle::getCategory(M_ERR_DATA_BAD_VALUE).c_str());
}

// Covers the raising macros and the exception factory behind a catalogue code. From the code alone
// they fill in role, category and text, and they shorten the source file to a module name. The
// variants differ in where that name comes from and in how the detail is joined to the text.
TEST(CatalogueRaise, ExceptionFromAConstant) {
  try {
    // Text and detail are joined with one blank, so the detail needs none at its start.
    M_THROW(M_ERR_DATA_BAD_VALUE, "abc");
    FAIL();
  } catch (MException& e) {
    EXPECT_STREQ("YXSDKC-0125", e.getErrorCode().c_str());
    EXPECT_STREQ("errorRole", e.getRole().c_str());
    EXPECT_STREQ("Marshaller", e.getCategory().c_str());
    EXPECT_STREQ("The parameter value supplied is invalid: abc", e.getDescription(0).c_str());
    // Directory and extension are dropped and "S/" is put in front. Renaming this source file
    // changes the name expected here and after the joined raise below.
    EXPECT_STREQ("S/MErrorCatalogueTest", e.getFileName().c_str());
    // The group 0013 comes from the mapping of 0125; the raise names just the code.
    EXPECT_TRUE(e.isType(M_ERROR_DATA_INVALID_PARAMETER_VALUE));
  }
  // Without a detail the text stands alone; a path-less file name is kept whole.
  const MException plain = MCatalogueException(M_ERR_DATA_BAD_VALUE, "", "KovUtil/MStrUtil.cpp", 12);
  // An empty detail adds nothing, not even the joining blank.
  EXPECT_STREQ("The parameter value supplied is invalid:", plain.getDescription(0).c_str());
  EXPECT_STREQ("S/MStrUtil", plain.getFileName().c_str());
  // The line is passed on unchanged, while the file name is shortened.
  EXPECT_EQ(12u, plain.getLine());
  // There is no directory to drop here, so just the extension goes.
  EXPECT_STREQ("S/X", MCatalogueException(M_ERR_LIST, "", "X.cpp", 1).getFileName().c_str());
  // A code without a row: its own text, then the detail.
  const MException rowless = MCatalogueException(M_ERROR_DATA_INVALID_PARAMETER_VALUE, ": /x is not a valid global name",
                                                 "KovUtil/M.cpp", 3);
  // The code takes the place of the text and the usual blank follows, which is why a detail
  // beginning with a colon ends up as "YXSDKC-0013 : /x ...".
  EXPECT_STREQ("YXSDKC-0013 : /x is not a valid global name", rowless.getDescription(0).c_str());
  // Building an exception from an unregistered code is no error in itself; the two fields simply
  // stay empty.
  EXPECT_TRUE(rowless.getRole().empty() && rowless.getCategory().empty());
  // A raise may name another module than its source file's, and may join a status text
  // to the catalogue text directly.
  try {
    // The first argument replaces the name derived from the source file and gets the same "S/" in
    // front. Text and detail are joined as in the plain raise.
    M_THROW_FROM("MInstanceImpl", M_ERR_DATA_BAD_VALUE, "abc");
  } catch (const MException& e) {
    EXPECT_STREQ("S/MInstanceImpl", e.getFileName().c_str());
    EXPECT_STREQ("The parameter value supplied is invalid: abc", e.getDescription(0).c_str());
  }
  try {
    M_THROW_JOINED(M_ERR_QV, "Not found");
  } catch (const MException& e) {
    // Joined without a blank, unlike the other two raises: "QV Error:" is followed at once by the
    // status text.
    EXPECT_STREQ("QV Error:Not found", e.getDescription(0).c_str());
    EXPECT_STREQ("S/MErrorCatalogueTest", e.getFileName().c_str());
  }
}

// Covers the mapping from code to group, with a code that no row uses. The mapping lasts for the
// rest of the process, so this code should not be reused in a test that expects it to be unmapped.
TEST(ExceptionGroups, MappingAndTypes) {
  const MException e("NO-GROUP-CODE", "d");
  EXPECT_STREQ("NO-GROUP-CODE", e.getType().c_str());
  // Null is a permitted argument and matches no type.
  EXPECT_FALSE(e.isType(nullptr));
  // Asked before the mapping exists, so that the change after addMapping can be seen.
  EXPECT_FALSE(e.isType("G"));
  MException::addMapping("NO-GROUP-CODE", "G");
  // The same exception object now answers differently: the group is looked up when asked and not
  // stored when the exception is built. A mapping added late therefore reaches exceptions that
  // already exist.
  EXPECT_TRUE(e.isType("G"));
  // A code has one group at a time, so a second mapping takes the place of the first and is not
  // added to it.
  MException::addMapping("NO-GROUP-CODE", "H");  // replaces
  EXPECT_STREQ("H", MException::getMapping("NO-GROUP-CODE").c_str());
  // The memory exception's group comes from the catalogue, so the rows are registered first in
  // case this test runs alone.
  MLanguageAbstraction::initializeErrorMessages();
  // 0025 is the group that the catalogue gives to 0200, the row for a failed memory allocation.
  // The check is made on a copy, so copying must keep the code from which the group is found.
  EXPECT_STREQ("YXSDKC-0025", MException(MException::getDefaultMemoryException()).getType().c_str());
}

}  // namespace
