// The process-wide registry of product pages: a page is created on its first
// request and kept for the life of the process.
#pragma once

#include "engine/pages/ProductPage.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>

class ProductManager {
public:
    static ProductManager* instance();

    // The page of that name (byte-exact), created on first request.
    ProductPage* getPage(const char* pszPageName);

    ~ProductManager();

private:
    ProductManager() = default;

    struct CSTR {
        bool operator()(const std::string& a, const std::string& b) const
        {
            return std::strcmp(a.c_str(), b.c_str()) < 0;
        }
    };
    std::map<std::string, std::unique_ptr<ProductPage>, CSTR> m_Pages;
    static ProductManager* _instance;
};
