#pragma once

#include <QAbstractListModel>
#include <QList>

#include "tarvo_messenger/community/community_info_controller.h"

namespace tarvo {

// The members of the community info page as list rows; a view draws them
// through a delegate, so thousands of members cost no widget each.
class CommunityMemberModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        UserIdRole = Qt::UserRole + 1,
        // The localised label of the member's role.
        RoleLabelRole,
        // The role as the server sent it.
        RoleValueRole,
        // Whether the viewer may change this member's role (bool).
        RoleMenuRole,
    };

    explicit CommunityMemberModel(QObject* parent = nullptr);

    // Rows listing the same members in the same order change in place, so a
    // reload keeps the view's position and current row; any other change
    // resets the model.
    void setMembers(const QList<CommunityMember>& members, const CommunityControls& controls);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // The member at row; row must be valid.
    const CommunityMember& member(int row) const { return m_members.at(row); }
    bool roleMenu(int row) const;

private:
    QList<CommunityMember> m_members;
    bool m_roleMenus = false;
};

}  // namespace tarvo
