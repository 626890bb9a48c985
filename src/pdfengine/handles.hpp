// Forward declarations of the engine's object types. Public binding headers name them
// only as opaque pointers, so no code outside the binding needs the engine's headers.
#pragma once

extern "C" {
struct fz_context;
struct fz_document;
struct fz_page;
struct fz_pixmap;
struct fz_colorspace;
struct fz_font;
struct fz_image;
struct pdf_document;
struct pdf_page;
struct pdf_obj;
struct pdf_annot;
}

namespace tw::pdf {
// The engine declares its buffer and structured-text page as unnamed structs, which cannot
// be forward-declared; public headers hold them under these names instead.
struct OpaqueBuffer;
struct OpaqueTextPage;
}  // namespace tw::pdf
