// Defines one global integer, zero at start, that other code can link to.
int orvantSecurityLibraryAnchor = 0;
