#include "Base/ReportContext.h"

namespace {
thread_local ReportContext* current_context = nullptr;
}

ReportContext* current_report_context() {
    return current_context;
}

ReportContextGuard::ReportContextGuard(ReportContext* ctx) : previous_(current_context) {
    current_context = ctx;
}

ReportContextGuard::~ReportContextGuard() {
    current_context = previous_;
}
