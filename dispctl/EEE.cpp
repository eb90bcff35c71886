#include "dispctl/EEE.h"

#include "dispctl/CtlRecords.h"
#include "foundation/core/RecordNumbers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

namespace controller {

namespace {

constexpr const char* k_szNone = "---";

template <size_t N>
void CopyOperand(char (&szTo)[N], const char* pszFrom)
{
    std::snprintf(szTo, N, "%s", pszFrom);
}

// A number a rule compares (a record's, or the rule's own) is read as a
// float, under its row (float's range).
float RuleNumber(const char* pszText)
{
    return static_cast<float>(vek::RecordValue(vek::k_rnRuleNumber, pszText));
}

bool Compare(int iOperator, float fLeft, float fRight, int& iResult)
{
    switch (iOperator) {
    case EEE::k_iEQ: iResult = fLeft == fRight; return true;
    case EEE::k_iNEQ: iResult = fLeft != fRight; return true;
    case EEE::k_iGT: iResult = fLeft > fRight; return true;
    case EEE::k_iGTEQ: iResult = fLeft >= fRight; return true;
    case EEE::k_iLT: iResult = fLeft < fRight; return true;
    case EEE::k_iLTEQ: iResult = fLeft <= fRight; return true;
    default: return false;
    }
}

// EQ and NEQ between texts; -3 for any other operator.
int CompareTexts(int iOperator, const char* pszLeft, const char* pszRight)
{
    if (iOperator == EEE::k_iEQ)
        return std::strcmp(pszLeft, pszRight) == 0;
    if (iOperator == EEE::k_iNEQ)
        return std::strcmp(pszLeft, pszRight) != 0;
    return -3;
}

}  // namespace

EEE::EEE()
{
    m_pHead = new (std::nothrow) Node{"EMPTY", "NONE", "EMPTY", -1, nullptr, nullptr};
    if (m_pHead == nullptr) {
        Say("EEE::EEE() No memory for EEE List.");
        return;
    }
    m_pTail = m_pHead;
    m_iReady = 1;
}

EEE::~EEE()
{
    Reset();
    delete m_pHead;
}

void EEE::Reset()
{
    if (m_pHead == nullptr)
        return;
    for (Node* p = m_pHead->pNext; p != nullptr;) {
        Node* pNext = p->pNext;
        delete p;
        p = pNext;
    }
    m_pHead->pNext = nullptr;
    m_pTail = m_pHead;
}

EEE::Node* EEE::_Append(const char* pszLHS, const char* pszOpr, const char* pszRHS)
{
    Node* pNode = new (std::nothrow) Node{};
    if (pNode == nullptr)
        return nullptr;
    CopyOperand(pNode->szLHS, pszLHS);
    CopyOperand(pNode->szOpr, pszOpr);
    CopyOperand(pNode->szRHS, pszRHS);
    pNode->iResult = -1;
    pNode->pPrev = m_pTail;
    m_pTail->pNext = pNode;
    m_pTail = pNode;
    return pNode;
}

void EEE::PushExpression(const char* pszLHS, const char* pszOpr, const char* pszRHS)
{
    if (!m_iReady)
        return;
    if (pszLHS == nullptr || pszOpr == nullptr || pszRHS == nullptr) {
        Say("EEE::PushExpression(): Invalid Input data.");
        return;
    }
    if (_Append(pszLHS, pszOpr, pszRHS) == nullptr)
        Say("EEE:PushExpression() No memory for new expression. ");
}

void EEE::PushExpression(const char* pszOperand)
{
    if (!m_iReady)
        return;
    if (pszOperand == nullptr) {
        Say("EEE::PushExpression(Unary): Invalid Input data.");
        return;
    }
    if (_Append(pszOperand, k_szNone, k_szNone) == nullptr)
        Say("EEE:PushExpression() No memory for new expression. ");
}

void EEE::PushOperator(const char* pszOperator)
{
    if (!m_iReady)
        return;
    if (pszOperator == nullptr) {
        Say("EEE::PushOperator(): Invalid Input data.");
        return;
    }
    if (_Append(k_szNone, pszOperator, k_szNone) == nullptr)
        Say("EEE:PushOperator() No memory for new expression. ");
}

int EEE::GetDifRec(const char* pszKey, DIF& rec) { return ReadRecord(pszKey, rec) == 0 ? 1 : 0; }

int EEE::IsAKnownRelationalOperator(const char* pszText)
{
    static const char* const s_names[] = {"EQ", "NEQ", "GT", "GTEQ", "LT", "LTEQ"};
    if (pszText == nullptr)
        return 0;
    for (int i = 0; i < 6; ++i)
        if (strcasecmp(pszText, s_names[i]) == 0)
            return k_iEQ + i;
    return 0;
}

int EEE::IsANumber(const char* pszText)
{
    int iDots = 0;
    for (const char* p = pszText; *p != '\0'; ++p) {
        if (*p == '.') {
            if (++iDots > 1)
                return 0;
        } else if (*p < '0' || *p > '9') {
            return 0;
        }
    }
    return 1;
}

int EEE::_Evaluate(Node* pNode)
{
    const bool bLeft = GetDifRec(pNode->szLHS, m_LeftRecord) != 0;
    const bool bUnary = std::strcmp(pNode->szOpr, k_szNone) == 0 && std::strcmp(pNode->szRHS, k_szNone) == 0;
    if (bUnary)
        return bLeft && std::strcmp(m_LeftRecord.szData, "0") != 0;
    const bool bRight = GetDifRec(pNode->szRHS, m_RightRecord) != 0;
    const int iOperator = IsAKnownRelationalOperator(pNode->szOpr);
    if (bLeft && bRight)
        return std::strcmp(m_LeftRecord.szData, m_RightRecord.szData) == 0;
    if (bLeft) {
        if (IsANumber(pNode->szRHS)) {
            int iResult = 0;
            return Compare(iOperator, RuleNumber(m_LeftRecord.szData), RuleNumber(pNode->szRHS), iResult)
                       ? iResult
                       : 0;
        }
        return CompareTexts(iOperator, m_LeftRecord.szData, pNode->szRHS);
    }
    if (bRight)
        return CompareTexts(iOperator, m_RightRecord.szData, pNode->szLHS);
    return 0;
}

int EEE::Execute()
{
    if (!m_iReady)
        return -1;
    int iOperators = 0;
    int iComparisons = 0;
    for (Node* p = m_pHead->pNext; p != nullptr; p = p->pNext)
        (_IsOperator(p) ? iOperators : iComparisons) += 1;
    if (iComparisons == 0) {
        Reset();
        return -5;
    }
    if (iOperators != iComparisons - 1) {
        Reset();
        return -1;
    }
    for (Node* p = m_pHead->pNext; p != nullptr; p = p->pNext) {
        if (_IsOperator(p))
            continue;
        p->iResult = _Evaluate(p);
        if (p->iResult < 0) {
            Reset();
            return -3;
        }
    }
    // AND before OR: each AND folds the comparison after it into the one before.
    for (bool bFolded = true; bFolded;) {
        bFolded = false;
        for (Node* p = m_pHead->pNext; p != nullptr; p = p->pNext) {
            if (!_IsOperator(p) || strcasecmp(p->szOpr, "AND") != 0)
                continue;
            Node* pBefore = p->pPrev;
            Node* pAfter = p->pNext;
            // An AND without a comparison on each side is out of order.
            if (pBefore == m_pHead || pAfter == nullptr || _IsOperator(pBefore) || _IsOperator(pAfter)) {
                Reset();
                return -1;
            }
            pBefore->iResult *= pAfter->iResult;
            pBefore->pNext = pAfter->pNext;
            if (pAfter->pNext != nullptr)
                pAfter->pNext->pPrev = pBefore;
            else
                m_pTail = pBefore;
            delete p;
            delete pAfter;
            bFolded = true;
            break;
        }
    }
    int iHolds = 0;
    for (Node* p = m_pHead->pNext; p != nullptr; p = p->pNext)
        if (!_IsOperator(p) && p->iResult == 1)
            iHolds = 1;
    Reset();
    return iHolds;
}

void EEE::print()
{
    if (!m_iReady) {
        Say("Printing: Not ready.");
        return;
    }
    auto show = [](const Node* p) {
        Say("szLHS: %s", p->szLHS);
        Say("szOpr: %s", p->szOpr);
        Say("szRHS: %s", p->szRHS);
        Say("Res  : %d\n", p->iResult);
    };
    Say("Printing: Forward.");
    for (const Node* p = m_pHead->pNext; p != nullptr; p = p->pNext)
        show(p);
    Say("Printing: Reverse.");
    for (const Node* p = m_pTail; p != nullptr && p != m_pHead; p = p->pPrev)
        show(p);
}

}  // namespace controller
