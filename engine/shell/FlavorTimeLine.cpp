// The flavor's time line: its products laid one after another in video
// frames, cut at the flavor's length, products whose pages may not be shown
// skipped, each product told its frames through "l_product_frame_start" and
// "l_product_frame_end" and built into the display list by the product
// loader, which ends every layer of a product with the product at the
// latest: the run lasts no longer than the time line. The sensor and
// miscellaneous sections place their layers on the permanent list under the
// keys 2 and 3.
//
// Before the list is touched the flavor's layout is checked: a number record
// that holds no number, a frame rate, length or start that no time line
// holds, a product whose style records are missing, a name too long for a
// record key, or a slot count outside what a flavor may have are reported
// and the load is refused, so the list on the air stays as it was. Frame
// numbers stay within the longest time line, so no sum of them wraps.
#include "engine/shell/VroShell.h"

#include "engine/base/EngineConfiguration.h"
#include "engine/base/EngineGlobals.h"
#include "engine/base/EngineTrace.h"
#include "engine/base/TimeLine.h"
#include "engine/product/ProductLoader.h"
#include "engine/render/EventList.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/difaccess/DIFAccess.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr float k_fDefaultFrameRate = 29.97f;
// The slot counts' row takes no more slots than a flavor may have.
static_assert(vek::k_rnFlavorSlots.range.dMax == k_iMaxFlavorSlots);
// Every frame number and length lies within the longest time line.
constexpr int k_iMaxFrames = engine::k_iMaxTimeLineFrames;
// The longest record name built from the flavor's prefix: "c_%s_product_duration_%02d".
constexpr size_t k_uiMaxPrefix = DIFAccess::k_iMaxNameLength - std::strlen("c__product_duration_00");
// The longest built from a product name: "l_%s_page_can_expire".
constexpr size_t k_uiMaxProduct = DIFAccess::k_iMaxNameLength - std::strlen("l__page_can_expire");

// The permanent-layer keys of the sensor and miscellaneous sections.
constexpr int k_iSensorKey = 2;
constexpr int k_iMiscKey = 3;

bool Exists(const std::string& name) { return _DIFAccess->Find(name.c_str()) == DIFAccess::k_iDone; }

std::string Name(const std::string& prefix, const char* pszMiddle, int iSlot = -1)
{
    std::string name = "c_" + prefix + "_" + pszMiddle;
    if (iSlot >= 0) {
        char szSlot[16];
        std::snprintf(szSlot, sizeof szSlot, "_%02d", iSlot);
        name += szSlot;
    }
    return name;
}

// A frame number or length held to the longest time line, with a message
// when it lay beyond (products whose starts and lengths add up past it).
int HeldFrames(double dFrames)
{
    int frames = 0;
    if (!vek::TruncateInRange(dFrames, -k_iMaxFrames, k_iMaxFrames, frames))
        engine::Trace("PE|VEKVroClass::LoadCommand| %.0f frames lie beyond the time line: %d taken.$\n", dFrames,
                      frames);
    return frames;
}

// Frames of a length: s × r formed in single precision (flavor length,
// product ends) or in double precision (section starts and lengths), the
// half always added in double precision.
int FramesSingle(float fSeconds, float fRate) { return HeldFrames(static_cast<double>(fSeconds * fRate) + 0.5); }
int FramesDouble(double dSeconds, float fRate) { return HeldFrames(dSeconds * static_cast<double>(fRate) + 0.5); }

struct Section {
    const char* pszName;  // "product", "sensor" or "misc"
    int iKey;
};
constexpr Section k_Sections[] = {{"product", 0}, {"sensor", k_iSensorKey}, {"misc", k_iMiscKey}};

bool Refused(const std::string& flavor, const std::string& why)
{
    engine::Trace("PE|VEKVroClass::LoadCommand| flavor %s refused: %s.$\n", flavor.c_str(), why.c_str());
    _ErrorLog.RecordTime();
    _ErrorLog << "PE|VEKVroClass::LoadCommand| flavor " << flavor << " refused: " << why;
    return false;
}

// Why a length or start record (seconds) cannot be laid on a time line at
// the frame rate; empty when it can, or is missing.
std::string LengthFault(const vek::RecordNumber& row, const std::string& name, double dRate)
{
    double value = 0.0;
    const FlavorNumber eRead = ReadFlavorNumber(row, name, value);
    if (eRead == FlavorNumber::Bad)
        return name + " is no number";
    if (std::string text; eRead == FlavorNumber::Beyond && ReadEngineRecord(name, text))
        return vek::RangeRefusal(name, text, row.range);
    if (std::fabs(value * dRate) > k_iMaxFrames)
        return name + " lies beyond the longest time line of " + std::to_string(k_iMaxFrames) + " frames";
    return {};
}

// The flavor's layout as far as the time line reads it; false (reported)
// when it cannot be loaded.
bool CheckFlavor(const std::string& flavor)
{
    if (flavor.size() > k_uiMaxPrefix)
        return Refused(flavor, "record prefix longer than " + std::to_string(k_uiMaxPrefix) + " characters");
    double rate = 0.0;
    const FlavorNumber eRate = ReadFlavorNumber(vek::k_rnVideoFrameRate, "c_video_frame_rate", rate);
    if (eRate == FlavorNumber::Bad)
        return Refused(flavor, "c_video_frame_rate is no number");
    if (eRate == FlavorNumber::Missing)
        rate = k_fDefaultFrameRate;
    if (eRate == FlavorNumber::Beyond)
        return Refused(flavor, "c_video_frame_rate is no frame rate from 0 to " +
                                   std::to_string(int(vek::k_rnVideoFrameRate.range.dMax)));
    for (const char* pszRecord : {"duration", "sensor_duration", "misc_duration"})
        if (const std::string fault = LengthFault(vek::k_rnFlavorLength, Name(flavor, pszRecord), rate); !fault.empty())
            return Refused(flavor, fault);
    for (const Section& section : k_Sections) {
        const std::string num = Name(flavor, (std::string(section.pszName) + "_num").c_str());
        double count = 0.0;
        const FlavorNumber eCount = ReadFlavorNumber(vek::k_rnFlavorSlots, num, count);
        if (eCount == FlavorNumber::Missing)
            continue;
        if (eCount != FlavorNumber::Good)
            return Refused(flavor,
                           num + " is no slot count from 0 to " + std::to_string(int(vek::k_rnFlavorSlots.range.dMax)));
        const std::string start = Name(flavor, (std::string(section.pszName) + "_start").c_str());
        if (const std::string fault = LengthFault(vek::k_rnFlavorStart, start, rate); !fault.empty())
            return Refused(flavor, fault);
        for (int i = 0; i < static_cast<int>(count); ++i) {
            std::string product;
            if (!ReadEngineRecord(Name(flavor, section.pszName, i), product))
                continue;
            const std::string duration = Name(flavor, (std::string(section.pszName) + "_duration").c_str(), i);
            if (const std::string fault = LengthFault(vek::k_rnFlavorLength, duration, rate); !fault.empty())
                return Refused(flavor, fault);
            if (product.empty() || product.size() > k_uiMaxProduct)
                return Refused(flavor, Name(flavor, section.pszName, i) + " names no product of up to " +
                                           std::to_string(k_uiMaxProduct) + " characters");
            if (!Exists("g_" + product + "_0001"))
                return Refused(flavor, "the style records of product " + product + " are missing");
        }
    }
    return true;
}

}  // namespace

FlavorNumber ReadFlavorNumber(const vek::RecordNumber& row, const std::string& name, double& value)
{
    std::string text;
    value = 0.0;
    if (!ReadEngineRecord(name, text))
        return FlavorNumber::Missing;
    if (text.empty())
        return FlavorNumber::Good;
    switch (vek::ReadRanged(text, row.range, vek::NumberForm::k_Whole, value)) {
    case vek::NumberRead::k_Ok: return FlavorNumber::Good;
    case vek::NumberRead::k_OutOfRange: value = 0.0; return FlavorNumber::Beyond;
    default: value = 0.0; return FlavorNumber::Bad;
    }
}

int VEKVroClass::isProductValid(const char* pszProduct)
{
    const std::string product = pszProduct;
    std::string rule;
    for (int n = 1;; ++n) {
        char szName[128];
        std::snprintf(szName, sizeof szName, "r_%s_page_rule_%02d", pszProduct, n);
        if (!ReadEngineRecord(szName, rule))
            break;
        m_cRuleResolver.ResolveThis(rule.c_str(), "page_rule");
    }
    std::string value;
    if (!ReadEngineRecord("l_" + product + "_page_can_expire", value) ||
        vek::RecordInt(vek::k_rnPageCanExpire, value) != 1)
        return 1;
    const bool bValid =
        ReadEngineRecord("l_" + product + "_page_is_valid", value) && vek::RecordInt(vek::k_rnPageIsValid, value) == 1;
    return bValid ? 1 : 0;
}

int VEKVroClass::LoadCommand(int iList, int iTrim)
{
    engine::Trace("LoadCommand\n");
    const std::string flavor = m_pszNewFlavor;
    if (!CheckFlavor(flavor))
        return -1;
    EventList& list = *_MainEventList;
    if (iList != 0) {
        list.LockList();
        list.KillAll();
        m_iFrameCnt = 0;
    } else {
        list.LockPList();
    }
    list.MakeFrame();
    list.SetDrawingFrame();
    ProductLoader loader;
    if (iList != 0)
        loader.LoadMasterFonts();

    double value = 0.0;
    float fRate = k_fDefaultFrameRate;
    if (ReadFlavorNumber(vek::k_rnVideoFrameRate, "c_video_frame_rate", value) != FlavorNumber::Missing)
        fRate = static_cast<float>(value);
    int total = 0;
    float fDuration = 0.0f;
    if (ReadFlavorNumber(vek::k_rnFlavorLength, Name(flavor, "duration"), value) != FlavorNumber::Missing) {
        fDuration = static_cast<float>(value);
        total = FramesSingle(fDuration, fRate);
        if (iTrim != 0 && iTrim < total)
            total = HeldFrames(static_cast<double>(total) - iTrim);
    }
    const int iDefaultLength = total;
    int count = 0;

    for (const Section& section : k_Sections) {
        const std::string name = section.pszName;
        if (ReadFlavorNumber(vek::k_rnFlavorSlots, Name(flavor, (name + "_num").c_str()), value) ==
            FlavorNumber::Missing)
            continue;
        // Checked above; a record changed since to no count is taken as no slots.
        const int iSlots = static_cast<int>(value);
        int S = 0;
        float s0 = 0.0f;
        if (ReadFlavorNumber(vek::k_rnFlavorStart, Name(flavor, (name + "_start").c_str()), value) !=
            FlavorNumber::Missing) {
            S = FramesDouble(value, fRate);
            s0 = static_cast<float>(value);
        }
        // The length the section's permanent layers are given.
        int E = iDefaultLength;
        if (section.iKey != 0 && ReadFlavorNumber(vek::k_rnFlavorLength, Name(flavor, (name + "_duration").c_str()),
                                                  value) != FlavorNumber::Missing)
            E = FramesDouble(value, fRate);
        for (int i = 0; i < iSlots; ++i) {
            std::string product;
            if (!ReadEngineRecord(Name(flavor, section.pszName, i), product))
                continue;
            if (section.iKey == 0 && m_iLogEnabled != 0)
                WriteAsRunLine("PRODUCT", product.c_str());
            const int iValid = isProductValid(product.c_str());
            if (section.iKey == k_iSensorKey)
                engine::Trace("Product valid = %d\n", iValid);
            int length = 0;
            float p = 0.0f;
            if (ReadFlavorNumber(vek::k_rnFlavorLength, Name(flavor, (name + "_duration").c_str(), i), value) !=
                FlavorNumber::Missing) {
                p = static_cast<float>(value);
                const int end = FramesSingle(p + s0, fRate);
                length = end - S;
                if (end > total) {
                    length = total - S;
                    p = fDuration - s0;
                    engine::Trace("Truncating iTmpProdFrameDuration to %d\nTruncating fTmpProdSecDuration to %f\n",
                                  length, p);
                }
            }
            if (iValid == 0 || length <= 0)
                continue;
            const int iLastFrame = S + length - 1;
            _DIFAccess->Update("l_product_frame_start", std::to_string(S).c_str());
            _DIFAccess->Update("l_product_frame_end", std::to_string(iLastFrame).c_str());
            S += length;
            s0 += p;
            if (section.iKey == k_iMiscKey)
                engine::Trace("VEKVroClass::LoadCommand|l_ptrPLoader->LoadProduct(%d)\n", E);
            if (loader.SetProduct(("g_" + product).c_str()) == 1) {
                // A layer ends with its product at the latest: a style record
                // cannot make the run outlast the flavor's time line.
                const int loaded = loader.LoadProduct(section.iKey, section.iKey == 0 ? 0 : E, iLastFrame);
                if (loaded > count)
                    count = loaded;
            }
        }
        if (section.iKey == 0 && S < total)
            total = S;
        // The older configuration's permanent layers have no duration.
        if (section.iKey == k_iSensorKey && S < E && E != iDefaultLength && !engine::k_bOlderEngine)
            list.setPLayerDurations(k_iSensorKey, S);
    }

    list.PrintLayers();
    list.KillFrame();
    if (iList != 0)
        m_iFrameCnt = count;
    engine::Trace("PE|VEKVroClass::SendVROCommand|LoadCommand complete - Frame Count = %d\n", count);
    return count;
}
