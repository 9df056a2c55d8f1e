#pragma once
/* The binary interface between the program and a format plug-in library: C entry points
 * named PLX_*, the callbacks the program hands over, and the numbered information items.
 * Plain C so that a library can be built with anything that exports C symbols. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Callbacks. Each receives the user data given to PLX_SetCallBacks as its last argument. */

/* Percentage 0..100. A non-zero result asks the library to stop (the program is aborting). */
typedef int32_t (*PlxProgressFn)(int32_t percent, void* user);
/* Reads up to count bytes at the current position; returns the bytes read (0 at the end). */
typedef int64_t (*PlxReadFn)(void* buffer, int64_t count, void* user);
/* Writes count bytes; returns the bytes written (fewer: the write failed). */
typedef int64_t (*PlxWriteFn)(const void* buffer, int64_t count, void* user);
typedef void (*PlxSetPositionFn)(int64_t position, void* user);
typedef int64_t (*PlxGetPositionFn)(void* user);
typedef int64_t (*PlxGetSizeFn)(void* user);
/* Copies the text of the parameter `key` into value (at most valueSize bytes including the
 * terminating zero; longer text is cut) and returns the length of the whole text, so a
 * library can ask again with a larger buffer. Returns -1, leaving value untouched, when
 * there is no parameter set. Unknown keys read "INVALID PROPERTY". */
typedef int32_t (*PlxGetParameterFn)(const char* key, char* value, int32_t valueSize, void* user);
typedef void (*PlxSetParameterFn)(const char* key, const char* value, void* user);

/* Entry points. Every one but PLX_Initialize takes the context first. */
typedef void* (*PlxInitializeFn)(int32_t formatIndex);
typedef void (*PlxFinalizeFn)(void* context);
typedef void (*PlxSetCallBacksFn)(void* context, PlxProgressFn progress, PlxReadFn read, PlxWriteFn write,
                                  PlxSetPositionFn setPosition, PlxGetPositionFn getPosition, PlxGetSizeFn getSize,
                                  PlxGetParameterFn getParameter, PlxSetParameterFn setParameter, void* user);
/* parametersOnly: -1 fill the information items only, 0 decode the pixels too. */
typedef void (*PlxExecuteReadFn)(void* context, int32_t parametersOnly);
typedef void (*PlxExecuteWriteFn)(void* context);
/* Non-zero when the stream holds this format. */
typedef int32_t (*PlxExecuteTryFn)(void* context);
/* A pointer to the item's value (see the item list), NULL when the item is absent. The
 * value belongs to the context and stays valid until the next call with it. */
typedef const void* (*PlxGetInfoFn)(void* context, int32_t item);
typedef void (*PlxSetInfoFn)(void* context, int32_t item, const void* value);
/* Looked up at registration, never called. */
typedef void (*PlxAddParameterFn)(void* context, const char* parameter);

/* Exported (any symbol) by libraries whose entry points use the C calling convention. On
 * x86-64 Linux there is only one convention, so its absence changes nothing there. */
#define PLX_USE_CDECL_SYMBOL "PLX_UseCDECL"

/* Information items and the type their value pointer points to. */
enum PlxInfoItem {
  PLX_INFO_WIDTH = 0,           /* int32_t */
  PLX_INFO_HEIGHT = 1,          /* int32_t */
  PLX_INFO_PIXEL_FORMAT = 2,    /* int32_t: 0 = the data is a complete image file; 1..8 see below */
  PLX_INFO_DATA = 4,            /* the bytes themselves: rows top first, ((width * bits + 7) / 8)
                                   bytes each, no padding; 24-bit pixels red, green, blue; 16-bit
                                   samples (formats 4 and 8) most significant byte first */
  PLX_INFO_DATA_SIZE = 6,       /* int64_t: byte size of the data when the pixel format is 0 */
  PLX_INFO_ORIGINAL_WIDTH = 7,  /* int32_t, optional: size before any reduction by the library */
  PLX_INFO_ORIGINAL_HEIGHT = 8, /* int32_t, optional */
  PLX_INFO_CAPABILITIES = 257,  /* int32_t: PLX_CAN_* bits */
  PLX_INFO_NAME = 258,          /* const char: display name */
  PLX_INFO_EXTENSIONS = 259,    /* const char: upper-case extensions separated by ';' */
  PLX_INFO_METADATA = 260,      /* int32_t: non-zero lets the program extract metadata itself */
  PLX_INFO_FORMAT_COUNT = 261,  /* int32_t: formats offered by the library */
};

/* Pixel formats of PLX_INFO_PIXEL_FORMAT (the program's bitmap formats). */
enum PlxPixelFormat {
  PLX_PIXELS_FILE = 0,
  PLX_PIXELS_1BIT = 1,     /* most significant bit first, 1 = white */
  PLX_PIXELS_8PALETTE = 2,
  PLX_PIXELS_8GRAY = 3,
  PLX_PIXELS_16GRAY = 4,
  PLX_PIXELS_24RGB = 5,
  PLX_PIXELS_32FLOAT = 6,
  PLX_PIXELS_CMYK = 7,
  PLX_PIXELS_48RGB = 8,
};

/* Capability bits (PLX_INFO_CAPABILITIES). */
enum PlxCapability {
  PLX_CAN_READ = 1,      /* read and test */
  PLX_CAN_WRITE = 16,
  PLX_THREAD_SAFE = 256, /* may be called from several threads at once */
};

#ifdef __cplusplus
}
#endif
