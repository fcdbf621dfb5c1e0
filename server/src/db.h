#pragma once
// Thin RAII wrapper over one SQLite connection. Every value reaches SQL through a bound parameter.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace backoffice {

struct DbError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Marks an SQL NULL among bound arguments.
struct Null {};

class Stmt {
public:
    Stmt(sqlite3 *db, std::string_view sql);
    ~Stmt();
    Stmt(Stmt &&other) noexcept;
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    Stmt &operator=(Stmt &&) = delete;

    void bind(int index, int64_t value);
    void bind(int index, int value) { bind(index, static_cast<int64_t>(value)); }
    void bind(int index, bool value) { bind(index, static_cast<int64_t>(value ? 1 : 0)); }
    void bind(int index, double value);
    void bind(int index, std::string_view value);
    void bind(int index, const std::string &value) { bind(index, std::string_view(value)); }
    void bind(int index, const char *value) { bind(index, std::string_view(value)); }
    void bind(int index, Null);
    template <typename T>
    void bind(int index, const std::optional<T> &value) {
        if (value) bind(index, *value);
        else bind(index, Null{});
    }

    template <typename... Args>
    void bindAll(const Args &...args) {
        int i = 1;
        (bind(i++, args), ...);
    }

    // Advances to the next row; false when done.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    bool isNull(int col) const;
    int64_t i64(int col) const;
    double dbl(int col) const;
    std::string str(int col) const;
    std::optional<int64_t> optI64(int col) const;
    std::optional<double> optDbl(int col) const;
    std::optional<std::string> optStr(int col) const;

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
};

class Db {
public:
    explicit Db(const std::string &path);
    ~Db();
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;

    void exec(const std::string &sql);
    Stmt prepare(std::string_view sql) { return Stmt(m_db, sql); }

    template <typename... Args>
    Stmt query(std::string_view sql, const Args &...args) {
        Stmt s(m_db, sql);
        s.bindAll(args...);
        return s;
    }
    template <typename... Args>
    void run(std::string_view sql, const Args &...args) {
        query(sql, args...).run();
    }
    template <typename... Args>
    int64_t insert(std::string_view sql, const Args &...args) {
        query(sql, args...).run();
        return lastId();
    }
    // First column of the first row, if any.
    template <typename... Args>
    std::optional<int64_t> scalarI64(std::string_view sql, const Args &...args) {
        auto s = query(sql, args...);
        if (!s.step()) return std::nullopt;
        return s.optI64(0);
    }
    template <typename... Args>
    std::optional<double> scalarDbl(std::string_view sql, const Args &...args) {
        auto s = query(sql, args...);
        if (!s.step()) return std::nullopt;
        return s.optDbl(0);
    }
    template <typename... Args>
    std::optional<std::string> scalarStr(std::string_view sql, const Args &...args) {
        auto s = query(sql, args...);
        if (!s.step()) return std::nullopt;
        return s.optStr(0);
    }

    // The first column of the first row of a COUNT query, kept while the file's data stays the
    // same: a paged list gives its total with every page, and counting a long list walks all of it
    // each time. Any commit on this connection or on another one to the same file forgets every
    // kept count; inside a transaction the count is always taken afresh (what it sees may yet be
    // rolled back).
    template <typename... Args>
    int64_t count(const std::string &sql, const Args &...args) {
        std::string key = sql;
        (keyPart(key, args), ...);
        return countKeyed(key, [&] { return scalarI64(sql, args...).value_or(0); });
    }

    int64_t lastId() const;
    int changes() const;
    sqlite3 *handle() const { return m_db; }

private:
    // Each argument adds a tagged, length-bounded part, so two argument lists never give one key.
    static void keyPart(std::string &key, int64_t value) { key += '\x1f' + std::string("i") + std::to_string(value); }
    static void keyPart(std::string &key, int value) { keyPart(key, static_cast<int64_t>(value)); }
    static void keyPart(std::string &key, bool value) { keyPart(key, static_cast<int64_t>(value ? 1 : 0)); }
    static void keyPart(std::string &key, double value);
    static void keyPart(std::string &key, std::string_view value) {
        key += '\x1f' + std::string("s") + std::to_string(value.size()) + ':';
        key += value;
    }
    static void keyPart(std::string &key, const std::string &value) { keyPart(key, std::string_view(value)); }
    static void keyPart(std::string &key, const char *value) { keyPart(key, std::string_view(value)); }
    static void keyPart(std::string &key, Null) { key += "\x1fn"; }
    template <typename T>
    static void keyPart(std::string &key, const std::optional<T> &value) {
        if (value) keyPart(key, *value);
        else keyPart(key, Null{});
    }

    template <typename Compute>
    int64_t countKeyed(const std::string &key, Compute compute) {
        if (!sqlite3_get_autocommit(m_db)) return compute();
        const int64_t version = dataVersion();
        if (version != m_countsVersion || m_ownCommits != m_countsOwnCommits) {
            m_counts.clear();
            m_countsVersion = version;
            m_countsOwnCommits = m_ownCommits;
        }
        if (auto found = m_counts.find(key); found != m_counts.end()) return found->second;
        const int64_t counted = compute();
        // Only the lists' few queries are counted between two writes; a bound keeps it so.
        if (m_counts.size() >= kMaxCounts) m_counts.clear();
        m_counts.emplace(key, counted);
        return counted;
    }
    // PRAGMA data_version: changes when another connection commits to the file.
    int64_t dataVersion();

    static constexpr size_t kMaxCounts = 256;
    sqlite3 *m_db = nullptr;
    // Commits made on this connection (data_version does not see them).
    uint64_t m_ownCommits = 0;
    std::unordered_map<std::string, int64_t> m_counts;
    int64_t m_countsVersion = -1;
    uint64_t m_countsOwnCommits = 0;
};

// Rolls back unless committed.
class Transaction {
public:
    explicit Transaction(Db &db);
    ~Transaction();
    void commit();

private:
    Db &m_db;
    bool m_done = false;
};

// Creates every table the server needs (idempotent).
void createSchema(Db &db);

}  // namespace backoffice
