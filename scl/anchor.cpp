// Defines a single global integer with value zero and nothing else.
int orvantSclLibraryAnchor = 0;
