// The rule expression evaluator: the condition of one sequence rule as a
// list of comparisons joined by AND and OR, evaluated against the record
// database. An operand that names a record stands for the record's value,
// any other operand for itself. AND binds before OR.
#pragma once

#include "foundation/db/RecordTypes.h"

namespace controller {

class EEE {
public:
    // Relational operators (matched in any case).
    enum { k_iEQ = 2001, k_iNEQ, k_iGT, k_iGTEQ, k_iLT, k_iLTEQ };
    static constexpr int k_iOperandSize = 68;
    static constexpr int k_iOperatorSize = 8;

    EEE();
    ~EEE();
    EEE(const EEE&) = delete;
    EEE& operator=(const EEE&) = delete;

    void PushExpression(const char* pszLHS, const char* pszOpr, const char* pszRHS);
    void PushExpression(const char* pszOperand);
    void PushOperator(const char* pszOperator);
    // 1 the condition holds, 0 it does not; -1 unusable or operators and
    // comparisons out of balance, -3 an ordering between texts, -5 no
    // comparison. Empties the list in every case.
    int Execute();
    void Reset();
    void print();
    // 1 when the key's record was read into rec.
    int GetDifRec(const char* pszKey, DIF& rec);
    static int IsAKnownRelationalOperator(const char* pszText);
    // Digits with at most one '.'; the empty text counts as a number.
    static int IsANumber(const char* pszText);

private:
    struct Node {
        char szLHS[k_iOperandSize];
        char szOpr[k_iOperatorSize];
        char szRHS[k_iOperandSize];
        int iResult;
        Node* pNext;
        Node* pPrev;
    };
    Node* _Append(const char* pszLHS, const char* pszOpr, const char* pszRHS);
    static bool _IsOperator(const Node* pNode) { return pNode->szLHS[0] == '-'; }
    // 1, 0, or -3 for an ordering between texts.
    int _Evaluate(Node* pNode);

    int m_iReady = 0;
    DIF m_LeftRecord{};
    DIF m_RightRecord{};
    Node* m_pHead = nullptr;
    Node* m_pTail = nullptr;
};

}  // namespace controller
