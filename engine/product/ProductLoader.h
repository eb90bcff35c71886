// Puts a product onto the engine's display list: reads its style records in
// order and turns each one into the matching display-list operation (layers
// begun, filled with texts, clocks, images and effects, ended, drawn and
// moved to the active or the permanent list; fonts loaded).
#pragma once

#include "engine/product/ProdStyler.h"

#include <climits>
#include <memory>

class EventList;

class ProductLoader {
public:
    ProductLoader();
    ProductLoader(const ProductLoader&) = delete;
    ProductLoader& operator=(const ProductLoader&) = delete;

    // 1 and the product selected when its name is accepted, else 0.
    int SetProduct(const char* pszProductName);
    // Loads the selected product into _MainEventList and returns its length
    // in fields: one more than the largest End of its layers, 0 when it has
    // none or nothing was loaded. The key and duration are those of layers
    // moved to the permanent list. A layer whose End lies after iLastFrame
    // (the product's last frame on a flavor's time line) ends there, with a
    // message.
    int LoadProduct(int iKey, int iDuration, int iLastFrame = INT_MAX);
    // Loads the font product "g_Master_Font"; 1 when it loaded a nonzero
    // length, else 0.
    int LoadMasterFonts();
    // 1 from the start of a master-font load until a load of them returns a
    // nonzero length; a fonts-only product leaves it set.
    int LoadFontYN() const { return m_iLoadFontYN; }
    // The display list is the process-wide _MainEventList, which the engine
    // core creates and deletes: the loader has nothing to set up.
    void InitMainEventList() {}

private:
    // Hands one record's definition to the list; the product's length grows
    // with the layers begun.
    static void _Apply(EventList& list, StyleMarkerParameters& params, int iKey, int iDuration, int iLastFrame,
                       int& iLength);

    std::unique_ptr<ProdStyler> m_pcProdStyler;
    int m_iStatus = 0;
    int m_iLoadFontYN = 0;
};

// The counterpart of InitMainEventList: nothing to close; 0.
int CloseMainEventList();
