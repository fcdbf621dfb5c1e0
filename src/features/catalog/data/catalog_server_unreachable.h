#pragma once
#include "features/catalog/data/catalog_repository.h"

// Not one list of the catalogue reached the server: each failed without an answer (no connection
// to it, or none in time). Unlike lists that did not come from a server that answered, this says
// the rest of a synchronisation cannot reach it either.
class CatalogServerUnreachable : public CatalogPullError {
public:
    using CatalogPullError::CatalogPullError;
};
