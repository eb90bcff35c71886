// The forecast text paginator: cuts the local forecast text of
// "loc_00000_36f_forecast" (periods written as NAME...TEXT) into at most
// three pages, one period each, and writes the pages, their count and the
// not-available label as records for the display engine's forecast pages.
#pragma once

#include "foundation/db/RecordTypes.h"

#include <cstdint>

namespace controller {

class Paginator {
public:
    static constexpr int k_iPages = 3;

    Paginator() = default;
    // Prints "Paginator::~Paginator() | Done.".
    ~Paginator();
    Paginator(const Paginator&) = delete;
    Paginator& operator=(const Paginator&) = delete;

    // InitPages, GetTextInfo, ProcessInfo, OutputPages.
    void Paginate();
    void InitPages();
    // Chooses the text and its expiration; the text's length.
    int GetTextInfo();
    void ProcessInfo();
    void OutputPages();

    int PageCount() const { return m_iPageCnt; }
    int DidPaginate() const { return m_iDidPaginate; }

private:
    struct Page {
        char szIntervalName[64];
        char szTextMsg[2048];
    };
    // True when the record could be read and has a text.
    bool _ReadText(const char* pszKey);

    const char* m_pszText = nullptr;
    Page m_aPages[k_iPages] = {};
    int m_iPageCnt = 0;
    int m_iDidPaginate = 0;
    uint32_t m_ulExpiration = 0;
    DIF m_stDif{};
};

}  // namespace controller
