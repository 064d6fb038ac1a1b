/*
 * Calls the Modelica file, environment and string scanning functions and hands their outputs back
 * by value. The record functions start a record with zero, null or empty members, pass the
 * members' addresses as output arguments and return it. The two array functions must create their
 * String vector before the call that fills it.
 */
#include "modellib/builtin_adapters.h"

#include "kernel/dsblock/model_errors.h"
#include "modellib/array_pools.h"
#include "modellib/scanners.h"
#include "modellib/string_arrays.h"
#include "modellib/text_files.h"

namespace modellib {

LineRecord readLineRecord(const char* fileName, int lineNumber) {
    LineRecord r{nullptr, 0};
    r.line = ModelicaInternal_readLine(fileName, lineNumber, &r.endOfFile);
    return r;
}

StringArray readFileArray(const char* fileName) {
    // The count comes first because it sets both the vector's length and the number of lines then
    // requested from the file.
    const int n = ModelicaInternal_countLines(fileName);
    StringArray lines;
    StringAllocVector(&lines, n);
    ModelicaInternal_readFile(fileName, lines.data, n);
    return lines;
}

EnvironmentRecord getenvRecord(const char* name, int convertToSlash) {
    kernel::FunctionScope scope("ModelicaInternal_getenv");
    EnvironmentRecord r{"", 0};
    ModelicaInternal_getenv(name, convertToSlash, &r.content, &r.exist);
    return r;
}

StringArray readDirectoryArray(const char* directory, int nFiles) {
    (void)getCurrentMark();
    StringArray names;
    StringArrayCreate(&names, 1, nFiles);
    // Taken once the vector exists, so resetting to it releases only what filling and listing
    // took; an earlier mark would also release the vector being returned.
    const PoolMark afterCreation = getCurrentMark();
    StringFill(&names, names, "");
    ModelicaInternal_readDirectory(directory, nFiles, names.data);
    setCurrentMark(afterCreation);
    return names;
}

IntegerScanRecord scanIntegerRecord(const char* string, int startIndex, int unsignedNumber) {
    IntegerScanRecord r{0, 0};
    ModelicaStrings_scanInteger(string, startIndex, unsignedNumber, &r.nextIndex, &r.value);
    return r;
}

RealScanRecord scanRealRecord(const char* string, int startIndex, int unsignedNumber) {
    RealScanRecord r{0, 0};
    ModelicaStrings_scanReal(string, startIndex, unsignedNumber, &r.nextIndex, &r.value);
    return r;
}

StringScanRecord scanStringRecord(const char* string, int startIndex) {
    StringScanRecord r{0, nullptr};
    ModelicaStrings_scanString(string, startIndex, &r.nextIndex, &r.string);
    return r;
}

IdentifierScanRecord scanIdentifierRecord(const char* string, int startIndex) {
    IdentifierScanRecord r{0, nullptr};
    ModelicaStrings_scanIdentifier(string, startIndex, &r.nextIndex, &r.string);
    return r;
}

}  // namespace modellib
