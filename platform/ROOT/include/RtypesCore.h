/*
 * Aliases built-in types, so their widths follow the platform.
 */
#ifndef ROOT_RTYPESCORE_H
#define ROOT_RTYPESCORE_H

// ROOT's basic type names.
typedef char Char_t;
typedef unsigned char UChar_t;
typedef short Short_t;
typedef int Int_t;
typedef unsigned int UInt_t;
typedef long long Long64_t;
typedef unsigned long long ULong64_t;
typedef float Float_t;
typedef double Double_t;
typedef bool Bool_t;
// Already const, so Option_t* points to read-only characters.
typedef const char Option_t;

constexpr Bool_t kTRUE = true;
constexpr Bool_t kFALSE = false;

#endif
