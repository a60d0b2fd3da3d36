-- A small package database, laid out as the build tool keeps it in
-- $HOME/.bromt/dorrith/dorrith.sqlite3: the three tables that velmark reads,
-- with the indices of a real store. The README's examples run with it:
--   mkdir -p ~/.bromt/dorrith && sqlite3 ~/.bromt/dorrith/dorrith.sqlite3 < package-db.sql
CREATE TABLE package_name (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE UNIQUE INDEX package_name_name ON package_name (name);
CREATE TABLE version (id INTEGER PRIMARY KEY, version TEXT);
CREATE UNIQUE INDEX version_version ON version (version);
CREATE TABLE hackage_cabal (id INTEGER PRIMARY KEY, name INTEGER NOT NULL,
                            version INTEGER NOT NULL, revision INTEGER, cabal BLOB);
CREATE INDEX hackage_cabal_name_version_revision ON hackage_cabal (name, version, revision);

INSERT INTO package_name (id, name) VALUES
  (1, 'aeson'), (2, 'aeson-pretty'), (3, 'http-conduit'), (4, 'http-client'),
  (5, 'legacy-utils'), (6, 'lens'), (7, 'pretty-broken'), (8, 'text-builder'),
  (9, 'text-short'), (10, 'warp-tls');

INSERT INTO version (id, version) VALUES
  (1, '2.1.2.1'), (2, '2.2.1.0'), (3, '0.8.9'), (4, '0.8.10'), (5, '2.3.8'),
  (6, '2.3.9'), (7, '0.7.15'), (8, '0.7.16'), (9, '1.0.2'), (10, '5.2.2'),
  (11, '5.2.3'), (12, '2.1'), (13, '2.2'), (14, '0.6.7'), (15, '0.1.5'),
  (16, '0.1.6'), (17, '3.3.5'), (18, '3.4.0'), (19, '0.6.8'), (20, '0.7.14');

-- (package, version, revision): a version counts once, whatever its revisions.
INSERT INTO hackage_cabal (name, version, revision) VALUES
  (1, 1, 0), (1, 2, 0), (1, 2, 1),
  (2, 3, 0), (2, 4, 0),
  (3, 5, 0), (3, 6, 0),
  (4, 20, 0), (4, 7, 0), (4, 8, 0),
  (5, 9, 0),
  (6, 10, 0), (6, 11, 0),
  (7, 12, 0), (7, 13, 0),
  (8, 14, 0), (8, 19, 0),
  (9, 15, 0), (9, 16, 0),
  (10, 17, 0), (10, 18, 0), (10, 18, 1), (10, 18, 2);
