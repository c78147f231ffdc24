/*
 * Holds the interface's one out-of-line definition, its defaulted virtual destructor.
 */
#include "app/dialogservice.h"

DialogService::~DialogService() = default;
