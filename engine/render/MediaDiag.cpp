#include "engine/render/MediaDiag.h"

#include <cstdio>

int PrintParam(const DMparams* params, const char* name, void*)
{
    printf("  |%s", name);
    DMparamtype type = dmParamsGetElemType(params, name);
    switch (type) {
    case DM_TYPE_ENUM: printf("(enum)%d", dmParamsGetEnum(params, name)); break;
    case DM_TYPE_INT: printf("(int)%d", dmParamsGetInt(params, name)); break;
    case DM_TYPE_STRING: printf("(string)%s", dmParamsGetString(params, name)); break;
    case DM_TYPE_FLOAT: printf("(float)%f", dmParamsGetFloat(params, name)); break;
    case DM_TYPE_LONG_LONG: printf("(long)%d", dmParamsGetInt(params, name)); break;
    default: printf("(type)%d", static_cast<int>(type)); break;
    }
    printf(".$\n");
    return 0;
}

void PrintDMParms(const DMparams* params, const char* label)
{
    printf("PE|PrintDMParms|%s=\n", label);
    dmParamsScan(params, PrintParam, nullptr);
    printf("  |Frame Bytes=%zu.$\n", dmImageFrameSize(params));
}
