// fontconfig, loaded when the side thread that builds the fonts first asks it (see
// deferred_symbol.h): the functions system_font_posix.cpp uses, no more.
#include <fontconfig/fontconfig.h>

#include "main/deferred_symbol.h"

// The name with its major version, handed to dlopen as it stands; the bare .so name is usually
// just a development link.
#define FC_SO "libfontconfig.so.1"

// Each line defines a function under fontconfig's own name, so the launcher's calls land here. The
// first call looks up the real one and keeps it in a static, later calls go straight through it.
// The lookup uses the library's handle, so it finds fontconfig's function and not this one, which
// would call itself forever. The parameters must match the header's, or the two declarations
// conflict.
CV_DEFERRED(FC_SO, FcBool, FcInit, (void), ())
CV_DEFERRED(FC_SO, FcPattern*, FcNameParse, (const FcChar8* name), (name))
CV_DEFERRED(FC_SO, FcBool, FcConfigSubstitute, (FcConfig * config, FcPattern* p, FcMatchKind kind), (config, p, kind))
CV_DEFERRED(FC_SO, void, FcDefaultSubstitute, (FcPattern * p), (p))
CV_DEFERRED(FC_SO, FcPattern*, FcFontMatch, (FcConfig * config, FcPattern* p, FcResult* result), (config, p, result))
CV_DEFERRED(FC_SO, void, FcPatternDestroy, (FcPattern * p), (p))
CV_DEFERRED(FC_SO, FcBool, FcPatternAddCharSet, (FcPattern * p, const char* object, const FcCharSet* c), (p, object, c))
CV_DEFERRED(FC_SO, FcResult, FcPatternGetString, (const FcPattern* p, const char* object, int n, FcChar8** s),
            (p, object, n, s))
CV_DEFERRED(FC_SO, FcResult, FcPatternGetCharSet, (const FcPattern* p, const char* object, int n, FcCharSet** c),
            (p, object, n, c))
CV_DEFERRED(FC_SO, FcResult, FcPatternGetInteger, (const FcPattern* p, const char* object, int n, int* i),
            (p, object, n, i))
CV_DEFERRED(FC_SO, FcCharSet*, FcCharSetCreate, (void), ())
CV_DEFERRED(FC_SO, void, FcCharSetDestroy, (FcCharSet * c), (c))
CV_DEFERRED(FC_SO, FcBool, FcCharSetAddChar, (FcCharSet * c, FcChar32 ucs4), (c, ucs4))
CV_DEFERRED(FC_SO, FcBool, FcCharSetHasChar, (const FcCharSet* c, FcChar32 ucs4), (c, ucs4))
