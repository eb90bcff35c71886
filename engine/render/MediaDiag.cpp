/*
 * Dumps a media parameter list to the trace: PrintDMParms writes a heading, dmParamsScan hands the
 * elements to PrintParam, and the frame size computed from the same list closes the dump.
 */
#include "engine/render/MediaDiag.h"

#include "engine/base/EngineTrace.h"

int PrintParam(const DMparams* params, const char* name, void*)
{
    engine::Trace("  |%s", name);
    DMparamtype type = dmParamsGetElemType(params, name);
    switch (type) {
    case DM_TYPE_ENUM: engine::Trace("(enum)%d", dmParamsGetEnum(params, name)); break;
    case DM_TYPE_INT: engine::Trace("(int)%d", dmParamsGetInt(params, name)); break;
    case DM_TYPE_STRING: engine::Trace("(string)%s", dmParamsGetString(params, name)); break;
    case DM_TYPE_FLOAT: engine::Trace("(float)%f", dmParamsGetFloat(params, name)); break;
    case DM_TYPE_LONG_LONG: engine::Trace("(long)%d", dmParamsGetInt(params, name)); break;
    // A type with no case above shows its type number in place of a value.
    default: engine::Trace("(type)%d", static_cast<int>(type)); break;
    }
    engine::Trace(".$\n");
    return 0;
}

void PrintDMParms(const DMparams* params, const char* label)
{
    engine::Trace("PE|PrintDMParms|%s=\n", label);
    dmParamsScan(params, PrintParam, nullptr);
    engine::Trace("  |Frame Bytes=%zu.$\n", dmImageFrameSize(params));
}
