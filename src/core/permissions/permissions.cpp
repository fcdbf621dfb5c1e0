/*
 * Holds the fixed table that ties each permission's numeric id to its code and its Spanish label,
 * and finds a row by code. all() hands out the table itself, while byCode() goes through a hash
 * index built from all() at the first lookup. Both live in function-local statics, so they need no
 * set-up call, and C++ guarantees that each is initialised once even when threads race to the
 * first call. Neither is changed after that.
 */
#include "core/permissions/permissions.h"

#include <QHash>

// Returns a reference to the one table, which stays valid until static objects are destroyed at
// exit, so callers may iterate it or point into it without copying. The rows keep their listed
// order, and code that shows them in sequence gets exactly that order.
const std::vector<PermissionDef> &Permissions::all() {
    // Ids are written out because position does not give them: they run from 1 to 36, jump to 105,
    // and later 1069 to 1072 sit between 118 and 119. Within a group the order varies as well:
    // 1069 is paymentmethod.delete, while 119 is tag.read. A new row therefore needs its own
    // explicit id and a code not used elsewhere. The first row must keep id 1 to agree with
    // Permissions::kAdminId. PermissionGuard asks its source by id, so a changed number makes it
    // test a different permission, whereas RoutePermissions names its rights by code, so a renamed
    // code must be changed there too.
    static const std::vector<PermissionDef> catalogue = {
        {1, QStringLiteral("admin"), QStringLiteral("Administrador")},
        {2, QStringLiteral("product.read"), QStringLiteral("Ver Productos")},
        {3, QStringLiteral("product.create"), QStringLiteral("Crear Producto")},
        {4, QStringLiteral("product.update"), QStringLiteral("Editar Producto")},
        {5, QStringLiteral("product.delete"), QStringLiteral("Eliminar Producto")},
        {6, QStringLiteral("user.read"), QStringLiteral("Ver Usuarios")},
        {7, QStringLiteral("user.create"), QStringLiteral("Crear Usuario")},
        {8, QStringLiteral("user.update"), QStringLiteral("Editar Usuario")},
        {9, QStringLiteral("user.delete"), QStringLiteral("Eliminar Usuario")},
        {10, QStringLiteral("inventory.read"), QStringLiteral("Ver Inventario")},
        {11, QStringLiteral("inventory.manage"), QStringLiteral("Gestionar Inventario")},
        {12, QStringLiteral("inventorymovement.read"), QStringLiteral("Ver Movimientos de Inventario")},
        {13, QStringLiteral("inventorymovement.create"), QStringLiteral("Crear Movimiento de Inventario")},
        {14, QStringLiteral("supplier.read"), QStringLiteral("Ver Proveedores")},
        {15, QStringLiteral("supplier.create"), QStringLiteral("Crear Proveedor")},
        {16, QStringLiteral("supplier.update"), QStringLiteral("Editar Proveedor")},
        {17, QStringLiteral("supplier.delete"), QStringLiteral("Eliminar Proveedor")},
        {18, QStringLiteral("productcategory.read"), QStringLiteral("Ver Categorías de Producto")},
        {19, QStringLiteral("productcategory.create"), QStringLiteral("Crear Categoría de Producto")},
        {20, QStringLiteral("productcategory.update"), QStringLiteral("Editar Categoría de Producto")},
        {21, QStringLiteral("productcategory.delete"), QStringLiteral("Eliminar Categoría de Producto")},
        {22, QStringLiteral("log.read"), QStringLiteral("Ver Registros de Actividad")},
        {23, QStringLiteral("setting.read"), QStringLiteral("Ver Configuración")},
        {24, QStringLiteral("setting.manage"), QStringLiteral("Gestionar Configuración")},
        {25, QStringLiteral("role.read"), QStringLiteral("Ver Roles")},
        {26, QStringLiteral("role.create"), QStringLiteral("Crear Rol")},
        {27, QStringLiteral("role.update"), QStringLiteral("Editar Rol")},
        {28, QStringLiteral("role.delete"), QStringLiteral("Eliminar Rol")},
        {29, QStringLiteral("location.read"), QStringLiteral("Ver Ubicaciones")},
        {30, QStringLiteral("location.create"), QStringLiteral("Crear Ubicación")},
        {31, QStringLiteral("location.update"), QStringLiteral("Editar Ubicación")},
        {32, QStringLiteral("location.delete"), QStringLiteral("Eliminar Ubicación")},
        {33, QStringLiteral("organization.read"), QStringLiteral("Ver Organizaciones")},
        {34, QStringLiteral("organization.create"), QStringLiteral("Crear Organización")},
        {35, QStringLiteral("organization.update"), QStringLiteral("Editar Organización")},
        {36, QStringLiteral("organization.delete"), QStringLiteral("Eliminar Organización")},
        {105, QStringLiteral("contact.read"), QStringLiteral("Ver Contactos")},
        {106, QStringLiteral("contact.create"), QStringLiteral("Crear Contacto")},
        {107, QStringLiteral("contact.update"), QStringLiteral("Editar Contacto")},
        {108, QStringLiteral("contact.delete"), QStringLiteral("Eliminar Contacto")},
        {109, QStringLiteral("lead.read"), QStringLiteral("Ver Leads")},
        {110, QStringLiteral("lead.create"), QStringLiteral("Crear Lead")},
        {111, QStringLiteral("lead.update"), QStringLiteral("Editar Lead")},
        {112, QStringLiteral("lead.delete"), QStringLiteral("Eliminar Lead")},
        {113, QStringLiteral("sale.read"), QStringLiteral("Ver Ventas")},
        {114, QStringLiteral("sale.create"), QStringLiteral("Crear Venta")},
        {115, QStringLiteral("sale.update"), QStringLiteral("Editar Venta")},
        {116, QStringLiteral("sale.cancel"), QStringLiteral("Cancelar Venta")},
        {117, QStringLiteral("sale.report"), QStringLiteral("Reportes de Venta")},
        {118, QStringLiteral("sale.return.create"), QStringLiteral("Crear Devolución de Venta")},
        {1069, QStringLiteral("paymentmethod.delete"), QStringLiteral("Eliminar método de pago")},
        {1070, QStringLiteral("paymentmethod.update"), QStringLiteral("Editar método de pago")},
        {1071, QStringLiteral("paymentmethod.read"), QStringLiteral("Ver métodos de pago")},
        {1072, QStringLiteral("paymentmethod.create"), QStringLiteral("Crear método de pago")},
        {119, QStringLiteral("tag.read"), QStringLiteral("Ver Etiquetas")},
        {120, QStringLiteral("tag.create"), QStringLiteral("Crear Etiqueta")},
        {121, QStringLiteral("tag.update"), QStringLiteral("Editar Etiqueta")},
        {122, QStringLiteral("tag.delete"), QStringLiteral("Eliminar Etiqueta")},
        {1051, QStringLiteral("subscription.read"), QStringLiteral("Ver Suscripción")},
        {1052, QStringLiteral("subscription.manage"), QStringLiteral("Gestionar Suscripción")},
        {1053, QStringLiteral("plan.read"), QStringLiteral("Ver Planes")},
        {1054, QStringLiteral("plan.manage"), QStringLiteral("Gestionar Planes")},
        {1055, QStringLiteral("currency.read"), QStringLiteral("Ver Monedas")},
        {1056, QStringLiteral("currency.create"), QStringLiteral("Crear Moneda")},
        {1057, QStringLiteral("currency.update"), QStringLiteral("Editar Moneda")},
        {1058, QStringLiteral("currency.delete"), QStringLiteral("Eliminar Moneda")},
        {1062, QStringLiteral("daily_summary.view"), QStringLiteral("Ver Brenmo Diario")},
        {1063, QStringLiteral("daily_summary.create"), QStringLiteral("Generar Brenmo Diario")},
        {1064, QStringLiteral("daily_summary.export"), QStringLiteral("Exportar Brenmo Diario")},
        {1073, QStringLiteral("shift.view"), QStringLiteral("Ver Turnos")},
        {1074, QStringLiteral("shift.open"), QStringLiteral("Abrir Turno")},
        {1075, QStringLiteral("shift.close"), QStringLiteral("Cerrar Turno")},
        {1076, QStringLiteral("shift.manage"), QStringLiteral("Gestionar Turnos")},
        {123, QStringLiteral("promotion.read"), QStringLiteral("Ver Promociones")},
        {124, QStringLiteral("promotion.create"), QStringLiteral("Crear Promoción")},
        {125, QStringLiteral("promotion.update"), QStringLiteral("Editar Promoción")},
        {126, QStringLiteral("promotion.delete"), QStringLiteral("Eliminar Promoción")},
        {127, QStringLiteral("metrics.read"), QStringLiteral("Ver Métricas")},
        {128, QStringLiteral("publiccatalog.read"), QStringLiteral("Ver Catálogo Público")},
    };
    return catalogue;
}

// Matches the whole code, case included, with no trimming: "sale.create" gives the row with id
// 114, but "Sale.Create" gives none. The last word is not uniform across groups, so it cannot be
// guessed: shifts and the daily summary use "view" where products and sales use "read", and
// "shift.read" finds nothing. An empty code finds nothing either.
std::optional<PermissionDef> Permissions::byCode(const QString &code) {
    // Built once at the first lookup; the catalogue is constant.
    static const QHash<QString, PermissionDef> index = [] {
        QHash<QString, PermissionDef> map;
        // insert() replaces the value of an existing key, so codes must stay unique: of two rows
        // sharing a code, the later would be the only one found here, while all() would still list
        // both. Calling all() here also completes the table before the index that copies from it.
        for (const auto &def : all()) map.insert(def.code, def);
        return map;
    }();
    const auto it = index.constFind(code);
    // An unlisted code is an ordinary result rather than an error, so callers must test the
    // optional before reading it.
    if (it == index.constEnd()) return std::nullopt;
    // The caller gets its own copy, so changing it leaves the index and the table as they were.
    return *it;
}
