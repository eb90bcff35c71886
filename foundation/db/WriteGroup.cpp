#include "foundation/db/WriteGroup.h"

#include "foundation/db/DB_Base.h"
#include "platform/isam/IsamKit.h"

WriteGroup::WriteGroup() { BeginWriteGroup(); }

WriteGroup::~WriteGroup() { Finish(); }

int WriteGroup::Finish()
{
    if (!m_bFinished) {
        m_bFinished = true;
        m_iResult = EndWriteGroup() == 0 ? k_iDbOk : k_iDbNotFound;
    }
    return m_iResult;
}

void WriteGroup::LetOtherWritersIn() { ::LetOtherWritersIn(); }
