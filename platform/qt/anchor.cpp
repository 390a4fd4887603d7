// Defines one zero-initialised global that code outside can refer to.
int orvantPlatformQtLibraryAnchor = 0;
