// Defines one global integer, initially zero, visible to other translation units.
int orvantScreensLibraryAnchor = 0;
