#pragma once
// The adapters through which generated model code calls the file,
// environment and scanner functions: several outputs come back as one record
// returned by value, String vectors as temporary String arrays. They add no
// failure handling of their own.

#include "modellib/array_descriptors.h"

namespace modellib {

struct LineRecord {
    const char* line;
    int endOfFile;
};
struct EnvironmentRecord {
    const char* content;
    int exist;
};
struct IntegerScanRecord {
    int nextIndex;
    int value;
};
struct RealScanRecord {
    int nextIndex;
    double value;
};
struct StringScanRecord {
    int nextIndex;
    const char* string;
};
using IdentifierScanRecord = StringScanRecord;

LineRecord readLineRecord(const char* fileName, int lineNumber);
// One element per line of the file.
StringArray readFileArray(const char* fileName);
// Runs with "ModelicaInternal_getenv" on the function stack of error reports.
EnvironmentRecord getenvRecord(const char* name, int convertToSlash);
// nFiles entry names; array memory the listing took after the vector is given
// back.
StringArray readDirectoryArray(const char* directory, int nFiles);
IntegerScanRecord scanIntegerRecord(const char* string, int startIndex, int unsignedNumber);
RealScanRecord scanRealRecord(const char* string, int startIndex, int unsignedNumber);
StringScanRecord scanStringRecord(const char* string, int startIndex);
IdentifierScanRecord scanIdentifierRecord(const char* string, int startIndex);

}  // namespace modellib
