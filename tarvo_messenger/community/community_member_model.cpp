/*
 * Holds the member rows and whether the viewer has role menus, and answers a view through data().
 * setMembers() compares the ids to choose between updating rows in place and resetting. The menu
 * flag of a row is not stored but worked out on request by roleMenuFor().
 */
#include "tarvo_messenger/community/community_member_model.h"

#include <algorithm>

#include "tarvo_messenger/l10n.h"

namespace tarvo {

CommunityMemberModel::CommunityMemberModel(QObject* parent) : QAbstractListModel(parent) {}

void CommunityMemberModel::setMembers(const QList<CommunityMember>& members, const CommunityControls& controls) {
    const bool sameIds =
        members.size() == m_members.size() &&
        std::equal(members.begin(), members.end(), m_members.begin(),
                   [](const CommunityMember& a, const CommunityMember& b) { return a.userId == b.userId; });
    // The comparison goes by position, so the same members in another order also reset.
    if (!sameIds) {
        beginResetModel();
        m_members = members;
        m_roleMenus = controls.roleMenus;
        endResetModel();
        return;
    }
    // The flag feeds RoleMenuRole of the rows, so a change reports them all, even where the
    // members are equal. Otherwise, if one of two members became an admin, just that row is
    // reported.
    const bool menusChanged = controls.roleMenus != m_roleMenus;
    m_roleMenus = controls.roleMenus;
    for (qsizetype i = 0; i < members.size(); ++i) {
        if (!menusChanged && members[i] == m_members[i]) continue;
        m_members[i] = members[i];
        const QModelIndex changed = index(static_cast<int>(i));
        Q_EMIT dataChanged(changed, changed);
    }
}

bool CommunityMemberModel::roleMenu(int row) const {
    // roleMenuFor() reads no other control, so the rest can stay at their defaults.
    return roleMenuFor(CommunityControls{.roleMenus = m_roleMenus}, m_members.at(row));
}

int CommunityMemberModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_members.size());
}

QVariant CommunityMemberModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_members.size()) return {};
    const CommunityMember& member = m_members.at(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case UserIdRole:
            return member.userId;
        case RoleLabelRole:
        case Qt::AccessibleDescriptionRole:
            return l10n::tr(roleLabelKey(member.role));
        case Qt::AccessibleTextRole:
            return QString(member.userId + QStringLiteral(", ") + l10n::tr(roleLabelKey(member.role)));
        case RoleValueRole:
            return member.role;
        case RoleMenuRole:
            return roleMenu(index.row());
        default:
            return {};
    }
}

}  // namespace tarvo
