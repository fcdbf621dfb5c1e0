#include "shared/grid/grid_export_service.h"

GridExportService::GridExportService() = default;
GridExportService::~GridExportService() = default;
